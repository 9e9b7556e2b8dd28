// Open files (files.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "entry.h"

// One handle of an open file. Every handle of one path shares one state: one
// content on the PC, read and written by all, stored once when the last
// handle that writes is closed.
struct OpenFile;

// Opens a device file for the flags of open(2); 0 or an errno.
int files_open(const std::string &path, int flags, OpenFile *&file);
// Starts a new device file (stored when flushed); 0 or an errno.
int files_create(const std::string &path, mode_t mode, int flags, OpenFile *&file);
// 0 with the bytes read or written in `done`, or an errno.
int files_read(OpenFile &file, char *buffer, size_t size, off_t offset, ssize_t &done);
int files_write(OpenFile &file, const char *data, size_t size, off_t offset, ssize_t &done);
// 0 or an errno.
int files_truncate(OpenFile &file, off_t size);
// At close(2) of a handle: what was written is stored on the device once no
// other handle writes the file; the errno goes to close(2).
int files_flush(OpenFile &file);
// fsync(2): what was written is stored now, whoever else holds the file.
int files_sync(OpenFile &file);
void files_release(OpenFile *file);
// An open file of path, an unlinked one too, or null.
OpenFile *files_at(const std::string &path);
// The open file of path with content not yet stored, or null.
OpenFile *files_writer(const std::string &path);
// Size of the content an open writer holds.
off_t files_size(const OpenFile &file);
// What an open file shows of itself, also once unlinked: its size, time
// and read-only flag as this open knows them.
void files_entry(const OpenFile &file, MountEntry &entry);
// A folder's fresh listing as the mount shows it: the copies in the making
// there left out, the files being written that the device does not hold yet
// put in.
void files_amend_listing(const std::string &folder, std::vector<MountEntry> &entries);
// Time and read-only flag of a file whose content is not yet stored are set
// after it is: false when there is no such file.
bool files_defer_time(const std::string &path, int32_t mtime);
bool files_defer_readonly(const std::string &path, bool readonly);
// Before a rename of a file with content not yet stored: 0 when the rename
// is done with it (the store was aimed at the new name: the device has no
// file of the old name yet), -1 when the device rename is still to be made
// (after the content was stored under the old name), or an errno.
int files_before_rename(const std::string &from, const std::string &to);
// Open files follow a rename; an unlinked writer is not stored.
void files_renamed(const std::string &from, const std::string &to);
void files_unlinked(const std::string &path);
// Before the device's file of path goes: an open file that reads it gets
// all of it onto the PC. 0 or an errno.
int files_fetch_all(const std::string &path);
// A copy being written under the file's own name is open on the device,
// which erases no open file: its handle is closed (the copy is sent again
// from its start if it is still stored).
void files_close_handles(const std::string &path);
// Drops every open file without storing it (unmount).
void files_release_all();
