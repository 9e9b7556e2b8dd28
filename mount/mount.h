// tavmount: the device's drives as a folder of the PC, through FUSE.
// Everything here runs on the one thread of the FUSE loop, so the line sees
// one request at a time and the shared state needs no lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>
#include <string>
#include <vector>

#include "pda.h"

// ---- link (link.cpp) ----

// Links when the link is down (at start, or after a lost link); 0 or a status.
uint32_t mount_link();
// Ends the link for good (unmount).
void mount_unlink();
// Looks at the status of a finished request: a link that failed is dropped,
// so that the next operation links again. Returns the status.
uint32_t mount_checked(uint32_t status);
// Changes every time the link is made anew; device handles of older links
// are dead.
unsigned mount_link_generation();
// errno for a status of the library or the device; 0 for 0.
int mount_errno(uint32_t status);

// ---- names (names.cpp) ----

// Prepares the check of names against the device's character set; called
// after every link.
void names_prepare();
// The device path of a mount path ("/M/DOCS/A.TXT" -> "M:\DOCS\A.TXT",
// "/M" -> "M:\"). 0, or ENAMETOOLONG / EINVAL for a name the device cannot
// hold, ENOENT for a path outside the drives (the root itself).
int names_device_path(const std::string &path, std::string &device);
// The folder and last part of a mount path ("/M/A/B" -> "/M/A", "B").
void names_split(const std::string &path, std::string &parent, std::string &name);

// ---- listings (cache.cpp) ----

struct MountEntry {
    std::string name;    // as the device lists it, in the PC's character set
    int32_t attrib = 0;
    int32_t size = 0;
    int32_t mtime = 0;   // device time
};

// The entries of a mount folder, from the cache or a fresh listing (the
// root lists the drives). 0 or an errno.
int cache_list(const std::string &path, const std::vector<MountEntry> *&entries);
// One entry by mount path; the drives and the root are made up. 0 or errno.
int cache_lookup(const std::string &path, MountEntry &entry);
// What this mount changed: an entry put in or replaced, taken out, or every
// listing at and below a folder forgotten.
// The entry takes its name from the path unless the cache knows it already
// (the device keeps the case it has).
void cache_put(const std::string &path, const MountEntry &entry);
// An entry made just now by this mount, empty, with the given flags.
void cache_put_new(const std::string &path, int32_t attrib);
void cache_remove(const std::string &path);
void cache_forget(const std::string &path);
// A folder this mount just made: known to be empty.
void cache_empty_folder(const std::string &path);
// Asks the device for one entry (after a write, for the size check) and
// puts it in the cache. 0 or a status.
uint32_t cache_refresh(const std::string &path, const std::string &device, MountEntry &entry);

// ---- open files (files.cpp) ----

struct OpenFile;

// Opens a device file for the flags of open(2); 0 or an errno.
int files_open(const std::string &path, int flags, OpenFile *&file);
// Makes a new empty device file, open for writing; 0 or an errno.
int files_create(const std::string &path, mode_t mode, OpenFile *&file);
// Bytes read or written, or a negative errno.
int files_read(OpenFile &file, char *buffer, size_t size, off_t offset);
int files_write(OpenFile &file, const char *data, size_t size, off_t offset);
int files_truncate(OpenFile &file, off_t size);
// Stores what was written on the device and checks what it holds; the
// errno goes to close(2).
int files_flush(OpenFile &file);
void files_release(OpenFile *file);
// The open file of path with content not yet stored, or null.
OpenFile *files_writer(const std::string &path);
// Size of the content an open writer holds.
off_t files_size(const OpenFile &file);
// Time and read-only flag of a file whose content is not yet stored are set
// after it is: false when there is no such file.
bool files_defer_time(const std::string &path, int32_t mtime);
bool files_defer_readonly(const std::string &path, bool readonly);
// Open files follow a rename; an unlinked writer is not stored.
void files_renamed(const std::string &from, const std::string &to);
void files_unlinked(const std::string &path);
// Frees every open file (unmount).
void files_release_all();

// ---- the mount's loop (main.cpp) ----

// True once the mount is told to end: a long store stops between pieces.
bool mount_stopping();
