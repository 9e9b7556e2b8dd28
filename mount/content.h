// The record behind a ContentRef, shared by the content cache (content.cpp),
// the reads that fill it (fetch.cpp) and the stores that check a copy
// (store.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "kept.h"
#include "pcfile.h"

struct Content {
    FileDescriptor fd;   // the PC file: a private, nameless file
    std::string key;     // the folded mount path while kept; empty otherwise
    std::string path;    // mount path and device path of the file it holds
    std::string device;
    int32_t size = 0;   // the device file it holds: size and time
    int32_t mtime = 0;
    int64_t fetched = 0;             // bytes [0, fetched) are on the PC
    int64_t trusted = 0;             // of those, bytes checked enough to be served
    bool suspect = false;            // the line fell out of step while fetching
    unsigned long desync_mark = 0;   // mount_desync_seen() after the last fetch
    char *handle = nullptr;          // device handle standing at `fetched`
    bool reopening = false;          // the handle is opened again and not there yet
    unsigned generation = 0;         // link the handle belongs to
    uint64_t used = 0;               // when last used, for least recently used first out
    ~Content();
};

// A new nameless file in the private folder; -1 with errno on failure.
int content_temp_file();
// The whole of a read or write at an offset; false when it fails.
bool content_pread(int fd, char *data, size_t size, off_t at);
bool content_pwrite(int fd, const char *data, size_t size, off_t at);
// Whether two PC files hold the same first `size` bytes.
bool content_same(int a, int b, int64_t size);
// Copies the first `size` bytes of one PC file to another; false on failure.
bool content_copy(int from, int to, int64_t size);
// Reads a whole device file (of the given size and time, which the device
// must still give afterwards) into a PC file from a handle of its own. 0 or
// an errno. `give_way`: other requests have their turn between chunks (the
// file is one nobody else opens).
int content_read_device(const std::string &device, int32_t size, int32_t mtime, int fd, bool give_way = false);
// Whether a content's device handle belongs to the link that is up.
bool content_handle_alive(const Content &content);
// Closes a content's device handle (freed only, when its link is gone). A
// request that does not have the line leaves the close to the next that
// does (content_close_deferred).
void content_drop_handle(Content &content);
void content_close_deferred();
// A handle is about to be opened for `content`: others beyond the few the
// device is asked to keep open are closed first.
void content_make_room_for_handle(const Content &content);
// Bytes kept grew: the least recently used contents go until the bound holds.
void content_trim();
