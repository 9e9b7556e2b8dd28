// The device's file system, served from a host folder.
#pragma once

#include "device.h"
#include "frame.h"

#include <string>

Reply devfs_drive_list(Device &dev);
Reply devfs_drive_status(Device &dev, const std::string &drive);
// The path's last part is a pattern, so a folder needs a closing separator to be listed itself.
Reply devfs_list(Device &dev, const std::string &path);
Reply devfs_entry(Device &dev, const std::string &path);
Reply devfs_mkdir(Device &dev, const std::string &path);
Reply devfs_rmdir(Device &dev, const std::string &path);
Reply devfs_attributes(Device &dev, const std::string &text);
Reply devfs_time(Device &dev, const std::string &text);
Reply devfs_delete(Device &dev, const std::string &path);
// Text is "SOURCE>TARGET"; a target without a drive lies beside the source.
Reply devfs_rename(Device &dev, const std::string &text);
Reply devfs_copy(Device &dev, const std::string &text);
// The reply carries the handle text for the calls below.
Reply devfs_open(Device &dev, const std::string &text);
Reply devfs_close(Device &dev, const std::string &handle);
// Fewer bytes than asked for mean the end of the file.
Reply devfs_read(Device &dev, const std::string &text);
Reply devfs_write(Device &dev, const std::string &payload);
