// File contents kept on the PC (content.cpp, fetch.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

#include "entry.h"

// The content of one device file as far as it came over the line, in a file
// of the mount's private folder.
struct Content;
using ContentRef = std::shared_ptr<Content>;

// Makes the private folder under `base`, where at most cache_size bytes are
// kept; 0 or an errno.
int content_start(const std::string &base, int64_t cache_size);
// Removes it with everything in it (unmount).
void content_end();
// The kept content of path when it still matches the entry (the device file
// of that size and time), else a fresh empty one, kept from now on.
ContentRef content_for(const std::string &path, const std::string &device, const MountEntry &entry);
// A fresh PC file for content this mount writes: not kept until adopted.
ContentRef content_new();
// The PC file of a content.
int content_fd(const Content &content);
// Bytes of the device file it holds, from 0 (for a writer: its length).
int64_t content_length(const Content &content);
void content_set_length(Content &content, int64_t length);
// Reads from a content, fetching from the device what is not on the PC yet.
// 0 with the bytes read in `done`, or an errno.
int content_read(Content &content, char *buffer, size_t size, off_t offset, ssize_t &done);
// Makes the whole device file present and checked; 0 or an errno.
int content_fetch_all(Content &content);
// Content stored on the device by this mount: kept as path's content.
void content_adopt(const std::string &path, const ContentRef &content, const MountEntry &entry);
// The kept content of path (and below, for a folder) is forgotten or moved;
// the device handles kept open on such files are closed first, as the device
// refuses to rename or erase an open file.
void content_forget(const std::string &path);
void content_moved(const std::string &from, const std::string &to);
void content_close_handles(const std::string &path);
