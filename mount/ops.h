// The table of the mount's file system operations (ops.cpp for files and
// folders, attrs.cpp for times, flags and space) and what both halves share.
#pragma once

#include <fuse.h>

#include <functional>
#include <string>

#include "mount.h"

fuse_operations mount_operations();
// Puts the operations on attributes into the table.
void ops_attribute_operations(fuse_operations &ops);

// The root and the drive folders are the mount's own.
bool ops_is_fixed(const std::string &path);
// The stat record of an entry, with its time already on the PC's clock.
void ops_fill_stat(const MountEntry &entry, time_t time, struct stat *st);
// The device path of a path that an operation changes; 0 or an errno.
int ops_changeable(const std::string &path, std::string &device);
// mount_request, as an errno.
int ops_request(const std::function<uint32_t()> &call, uint32_t done_if_repeated = 0);
