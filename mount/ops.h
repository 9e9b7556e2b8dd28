// The table of the mount's file system operations (ops.cpp for files and
// folders, attrs.cpp for times, flags and space) and what both halves share.
#pragma once

#include <fuse.h>

#include <functional>
#include <string>

#include "entry.h"

fuse_operations mount_operations();
// The kind of kernel request now served (its FUSE opcode), set by the loop:
// FUSE hides an open file by a rename both for an unlink and for a rename
// over it, and only the request tells which.
void ops_serving(uint32_t opcode);
// Puts the operations on attributes into the table.
void ops_attribute_operations(fuse_operations &ops);

// The root and the drive folders are the mount's own.
bool ops_is_fixed(const std::string &path);
// A name FUSE gave an open file it hid (unlinked, or renamed over, while
// open): only the open files know it.
bool ops_is_hidden(const std::string &path);
// The stat record of an entry, with its time already on the PC's clock.
void ops_fill_stat(const MountEntry &entry, time_t time, struct stat *st);
// The device path of a path that an operation changes; 0 or an errno.
int ops_changeable(const std::string &path, std::string &device);
// mount_request, as an errno.
int ops_request(const std::function<uint32_t()> &call, uint32_t done_if_repeated = 0);
