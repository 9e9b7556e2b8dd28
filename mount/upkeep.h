// What the mount keeps of the device (listings, kept contents, the kernel's
// names, open files) brought up to date after a change this mount made, one
// call per change (upkeep.cpp). The operations make their device requests
// themselves, handles closed first; these only follow what came of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "entry.h"

// A file or folder this mount made just now, empty, with the given flags.
void upkeep_made(const std::string &path, int32_t attrib);
// A file or folder this mount erased; an open file of it is not stored.
void upkeep_removed(const std::string &path, bool folder);
// An open file of `from` hidden under `to` by FUSE (`removed`: its device
// file erased); only the open files know the new name.
void upkeep_hidden(const std::string &from, const std::string &to, bool removed);
// `from` renamed to `to` (its device path `to_device`), as `source`;
// `replaced`: `to` was there before.
void upkeep_moved(const std::string &from, const std::string &to, const std::string &to_device,
                  const MountEntry &source, bool folder, bool replaced);
// A change whose outcome the device left in doubt: the listings of the
// paths' folders, the kernel's names of them and their kept contents are
// forgotten, so that the device's own listing tells.
void upkeep_in_doubt(std::initializer_list<std::string> paths);
