// Mount paths and the device's paths (names.cpp).
#pragma once

#include <string>

// The device path of a mount path ("/M/DOCS/A.TXT" -> "M:\DOCS\A.TXT",
// "/M" -> "M:\"). 0; EINVAL for a part holding the device's separators,
// wildcards, control characters or < > | "; ENAMETOOLONG for a part over
// 255 bytes; ENOENT for a path outside the drives (the root itself).
int names_device_path(const std::string &path, std::string &device);
// Whether a part of the path is longer than a PC file system allows.
bool names_too_long(const std::string &path);
// The folder and last part of a mount path ("/M/A/B" -> "/M/A", "B").
void names_split(const std::string &path, std::string &parent, std::string &name);
