// Device paths mapped onto the served host folder.
#pragma once

#include "device.h"

#include <sys/stat.h>

#include <string>
#include <vector>

struct DevPath {
    char drive = 0;                   // upper-case letter
    std::vector<std::string> parts;   // components in the device's code page;
                                      // a trailing separator leaves an empty last one
};

// Splits "X:\A\B" (or "X:A", "X:", separators '\' and '/'); 0 or an error number.
int32_t devpath_parse(const std::string &text, DevPath &out);

// The host folder of a drive, or an empty text when there is no such drive.
std::string drive_folder(const Device &dev, char drive);

struct HostEntry {
    std::string path;     // host path
    std::string parent;   // host path of the folder holding it
    std::string name;     // host name (UTF-8); empty for a drive's root
    bool exists = false;
    struct stat st = {};
};

// Resolves the first `count` components of a device path (all when count is
// -1), matching names without regard to case. A missing last component is no
// error (exists = false, name = the new name); a missing folder on the way is
// DEV_ERR_NODIR; "." and ".." components, drive-like components and symbolic
// links leading out of the drive are DEV_ERR_ACCESS.
int32_t fsmap_resolve(Device &dev, const DevPath &path, long count, HostEntry &out);

// Whether the entry `name` of the open folder dir_fd (host_path is its whole
// path) may be shown: symbolic links are followed only when they stay inside
// the drive. Fills st.
bool fsmap_visible(const std::string &drive_root, int dir_fd, const std::string &name, const std::string &host_path,
                   struct stat &st);

// Whether a name may be given to a new entry; 0 or an error number.
int32_t fsmap_check_new_name(Device &dev, const std::string &host_name);
