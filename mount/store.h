// Storing on the device (store.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "entry.h"
#include "kept.h"
#include "replace.h"

// What a writer sends to the device: its content under a temporary name in
// the target's folder, put in the target's place once complete and checked;
// a file the device does not have goes under its own name.
struct Store {
    bool own_name = false;   // a new file: the copy is written as the target itself
    bool based = false;      // the target must still be `base` when replaced
    ReplaceBase base;
    int64_t room = -1;               // bytes the copy may take on the device; -1 not asked yet
    std::string temp;                // device name of the new copy; empty before the first send
    char *handle = nullptr;          // open on temp
    unsigned generation = 0;         // link the handle belongs to
    int64_t sent = 0;                // bytes of the content on the device under temp
    bool streaming = true;           // written from 0 onwards: sent as it comes
    int failed = 0;                  // errno of a failed store, kept for close(2)
    unsigned long desync_mark = 0;   // mount_desync_seen() when sending began
    bool sending = false;            // a send is under way (it gives the turn away between chunks)
    unsigned ended = 0;              // counts stores finished or given up: a send under way then stops
};

// Sends what a writer holds beyond what is on the device, once there is
// enough of it; 0 or an errno (the store is then abandoned).
int store_stream(Store &store, const std::string &path, const std::string &device, const Content &content);
// Sends the rest, checks the copy and puts it in the place of `device`;
// `exists` says whether the target is on the device. 0 with the new file's
// entry in `stored`, or an errno; on failure the old file is as it was and
// the copy is gone.
int store_finish(Store &store, const std::string &path, const std::string &device, const Content &content, bool &exists,
                 MountEntry &stored);
// Gives up a store: the handle closed, the temporary copy erased.
void store_abandon(Store &store);
// Waits, giving the turn away, until no send of the store is under way:
// before anything that finishes the store or cuts its content.
void store_wait(Store &store);
// Closes the copy's device handle (after a send under way); a later send
// starts it again from byte 0.
void store_close(Store &store);
// Whether a copy of `length` bytes fits on the device beside the file it
// replaces: the drive's free space is asked once per store. 0, ENOSPC, or
// the errno of a failed question.
int store_room(Store &store, const std::string &device, int64_t length);
// Every copy is read back and compared before it is put in place.
void store_verify_all(bool verify);
// Puts the device file `from` in the place of `to` (same folder), keeping
// the old `to` whole until `from` stands there; with `base`, only while `to`
// is still that file (else kReplaceChanged). 0 or a status.
uint32_t store_replace(const std::string &from, const std::string &to, bool to_exists, int32_t size,
                       const ReplaceBase *base = nullptr);
