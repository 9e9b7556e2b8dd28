// The listings of device folders kept on the PC (cache.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "entry.h"

// How long a listing is trusted, and how a fresh listing of a folder is
// shown (files_amend_listing); set before the first listing.
void cache_start(int timeout_seconds, void (*amend)(const std::string &folder, std::vector<MountEntry> &entries));
// Where FUSE reads how long the kernel may keep the names and attributes of
// the answer it is about to send: every lookup and listing sets them to what
// is left of the trust of the listing it answered from (0 for a lookup that
// failed).
void cache_kernel_timeouts(double *entry_timeout, double *attr_timeout);
// The answer being made may change without the kernel seeing it (a file
// whose content is not stored yet): the kernel keeps none of it.
void cache_kernel_keeps_nothing();
// The entries of a mount folder, from the cache or a fresh listing (the
// root lists the drives). Entries the mount removed since keep their place,
// with an empty name, so that a position in the folder stays what it was.
// A reader `going_on` through a folder keeps the listing it began with
// while it is kept, whatever its age: one listing serves the whole reading
// of a big folder. 0 or an errno.
int cache_list(const std::string &path, const std::vector<MountEntry> *&entries, bool going_on = false);
// One entry by mount path; the drives and the root are made up. 0 or errno.
int cache_lookup(const std::string &path, MountEntry &entry);
// What a kept listing says of a path without asking the device: 0 with the
// entry, ENOENT when the listing has no such name, -1 when none is kept.
int cache_kept(const std::string &path, MountEntry &entry);
// What this mount changed: an entry put in or replaced, taken out, or every
// listing at and below a folder forgotten. The entry takes its name from the
// path unless the cache knows it already (the device keeps the case it has).
void cache_put(const std::string &path, const MountEntry &entry);
// An entry made just now by this mount, empty, with the given flags.
void cache_put_new(const std::string &path, int32_t attrib);
void cache_remove(const std::string &path);
void cache_forget(const std::string &path);
// A folder this mount just made: known to be empty.
void cache_empty_folder(const std::string &path);
// Asks the device for one entry (of a device path that may differ from the
// mount path's, such as a temporary name); 0 or a status.
uint32_t cache_query(const std::string &device, MountEntry &entry);
// The entry at a mount path before something is written under it: a kept
// listing may say it is there, but only the device can say the name is free
// (a file made there since the listing would be emptied). 0 with the entry,
// PDA_ERR_DEV_NOFILE, or the status of a failed question.
uint32_t cache_before_writing(const std::string &path, const std::string &device, MountEntry &entry);
// cache_query for a mount path, putting the answer in the cache.
uint32_t cache_refresh(const std::string &path, const std::string &device, MountEntry &entry);
