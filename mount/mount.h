// tavmount: the device's drives as a folder of the PC, through FUSE.
// A few loop threads receive the kernel's requests, but only the one that
// holds the mount's turn serves (turns.cpp): the line sees one request at a
// time and the shared state needs no lock of its own. Long transfers give
// the turn away between chunks, so that what is kept answers meanwhile; the
// main thread only waits for the end (a signal, or the loop ending by an
// unmount).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

#include "pda.h"
#include "replace.h"

// ---- link (link.cpp) ----

// Links when the link is down (at start, or after a lost link), or anew
// when the port's node names another device than the one linked (unplugged
// and plugged again). 0, or the not-ready status for any failure (EIO to
// programs: a device that is gone never reads as a missing file).
uint32_t mount_link();
// Whether the port's node no longer names the device linked (safe from any
// thread), and, on the loop's thread, the link dropped then: a port held
// open after its adapter was pulled would make the system give the adapter
// another name when it comes back.
bool mount_port_missing();
void mount_let_gone_port_go();
// Why the last try to link failed (the library's status); 0 once linked.
uint32_t mount_link_failure();
// When the link was last made again after the port was gone: what was kept
// from before may be of another device, or of files changed meanwhile.
std::chrono::steady_clock::time_point mount_relinked_at();
// Ends the link for good (unmount).
void mount_unlink();
// Whether the link is up now (nothing is tried to make it).
bool mount_linked();
// Looks at the status of a finished transfer: a link that failed is dropped,
// so that the next operation links again. Returns the status.
uint32_t mount_checked(uint32_t status);
// Changes every time the link is made anew; device handles of older links
// are dead.
unsigned mount_link_generation();
// errno for a status of the library or the device; 0 for 0.
int mount_errno(uint32_t status);
// One request that is not a transfer. A lost answer is asked again, as the
// library does for a file chunk; when the repeated request gets
// `done_if_repeated` (the device saying the first one was carried out: "no
// such file" for a delete, "exists" for a new folder), that counts as
// success. Links first when the link is down.
uint32_t mount_request(const std::function<uint32_t()> &call, uint32_t done_if_repeated = 0);
// How many times the library reported bytes that no request asked for: a
// transfer during which this changes is checked before it counts.
unsigned long mount_desync_seen();
// The progress function the mount installs.
void mount_progress(int32_t code, int32_t value);
// The mount is told to end: the library stops what it is doing, and long
// work stops between pieces (mount_stopping is true from now on). Told
// again, every wait on the line ends at once.
void mount_stop();
bool mount_stopping();

// The content bytes of one chunk of the library's file reads and writes: a
// transfer gives the turn away after each.
int64_t mount_chunk_bytes();

// ---- one operation at a time (turns.cpp) ----

// Every request of the kernel is served holding the turn, from its first
// operation until its answer is sent; taking it again is nothing.
void mount_take_turn();
void mount_give_turn();
// Between two chunks of a long transfer: the turn goes to every thread
// waiting for it now and comes back; true when one did. Everything the
// transfer relies on may have changed meanwhile and is looked at again.
// Lookups, getattr and listings never give the turn away: the cache sets,
// for the answer about to be sent, how long the kernel keeps its names and
// attributes (cache_kernel_timeouts), and another request would set that
// anew meanwhile. Those that do (reads, writes, opens, flushes, syncs,
// releases, truncates, creates, unlinks, renames) answer without such a
// time, or FUSE makes their answer from a getattr it asks right before it.
bool mount_yield();

// ---- names (names.cpp) ----

// The device path of a mount path ("/M/DOCS/A.TXT" -> "M:\DOCS\A.TXT",
// "/M" -> "M:\"). 0; EINVAL for a part holding the device's separators,
// wildcards, control characters or < > | "; ENAMETOOLONG for a part over
// 255 bytes; ENOENT for a path outside the drives (the root itself).
int names_device_path(const std::string &path, std::string &device);
// Whether a part of the path is longer than a PC file system allows.
bool names_too_long(const std::string &path);
// The folder and last part of a mount path ("/M/A/B" -> "/M/A", "B").
void names_split(const std::string &path, std::string &parent, std::string &name);

// ---- listings (cache.cpp) ----

struct MountEntry {
    std::string name;    // as the device lists it, in the PC's character set
    int32_t attrib = 0;
    int32_t size = 0;
    int32_t mtime = 0;   // device time
};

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
// cache_query for a mount path, putting the answer in the cache.
uint32_t cache_refresh(const std::string &path, const std::string &device, MountEntry &entry);

// ---- file contents kept on the PC (content.cpp, fetch.cpp) ----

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
// Bytes read, or a negative errno.
int content_read(Content &content, char *buffer, size_t size, off_t offset);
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

// ---- open files (files.cpp) ----

// One handle of an open file. Every handle of one path shares one state: one
// content on the PC, read and written by all, stored once when the last
// handle that writes is closed.
struct OpenFile;

// Opens a device file for the flags of open(2); 0 or an errno.
int files_open(const std::string &path, int flags, OpenFile *&file);
// Starts a new device file (stored when flushed); 0 or an errno.
int files_create(const std::string &path, mode_t mode, int flags, OpenFile *&file);
// Bytes read or written, or a negative errno.
int files_read(OpenFile &file, char *buffer, size_t size, off_t offset);
int files_write(OpenFile &file, const char *data, size_t size, off_t offset);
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

// ---- storing on the device (store.cpp) ----

// What a writer sends to the device: its content under a temporary name in
// the target's folder, put in the target's place once complete and checked;
// a file the device does not have goes under its own name.
struct Store {
    bool own_name = false;       // a new file: the copy is written as the target itself
    bool based = false;          // the target must still be `base` when replaced
    ReplaceBase base;
    int64_t room = -1;           // bytes the copy may take on the device; -1 not asked yet
    std::string temp;            // device name of the new copy; empty before the first send
    char *handle = nullptr;      // open on temp
    unsigned generation = 0;     // link the handle belongs to
    int64_t sent = 0;            // bytes of the content on the device under temp
    bool streaming = true;       // written from 0 onwards: sent as it comes
    int failed = 0;              // errno of a failed store, kept for close(2)
    unsigned long desync_mark = 0;   // mount_desync_seen() when sending began
    bool sending = false;        // a send is under way (it gives the turn away between chunks)
    unsigned ended = 0;          // counts stores finished or given up: a send under way then stops
};

// Sends what a writer holds beyond what is on the device, once there is
// enough of it; 0 or an errno (the store is then abandoned).
int store_stream(Store &store, const std::string &path, const std::string &device, const Content &content);
// Sends the rest, checks the copy and puts it in the place of `device`;
// `exists` says whether the target is on the device. 0 with the new file's
// entry in `stored`, or an errno; on failure the old file is as it was and
// the copy is gone.
int store_finish(Store &store, const std::string &path, const std::string &device, const Content &content,
                 bool &exists, MountEntry &stored);
// Gives up a store: the handle closed, the temporary copy erased.
void store_abandon(Store &store);
// Waits, giving the turn away, until no send of the store is under way:
// before anything that finishes the store or cuts its content.
void store_wait(Store &store);
// Closes the copy's device handle (after a send under way); a later send
// starts it again from byte 0.
void store_close(Store &store);
// Whether a copy of `length` bytes fits on the device beside the file it
// replaces: the drive's free space is asked once per store. 0, ENOSPC, or
// the errno of a failed question.
int store_room(Store &store, const std::string &device, int64_t length);
// Every copy is read back and compared before it is put in place.
void store_verify_all(bool verify);
// Puts the device file `from` in the place of `to` (same folder), keeping
// the old `to` whole until `from` stands there; with `base`, only while `to`
// is still that file (else kReplaceChanged). 0 or a status.
uint32_t store_replace(const std::string &from, const std::string &to, bool to_exists, int32_t size,
                       const ReplaceBase *base = nullptr);
