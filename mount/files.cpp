// Open device files. A reader is served from the file's content on the PC,
// which fetches from the device what it lacks (content.cpp). A writer holds
// the new content in a PC file of its own and stores it on the device
// (store.cpp): as it comes when written from the start, else whole when it is
// flushed. Time and flags asked for meanwhile are set once it is stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>

#include "content.h"
#include "walk.h"

struct OpenFile {
    std::string path;     // mount path
    std::string device;   // device path
    bool writable = false;
    bool unlinked = false;
    ContentRef content;   // a reader's: the device file's; a writer's: the new content
    bool dirty = false;   // content the device has not got
    bool adopted = false; // content handed to the cache: copied before it changes again
    bool exists = false;  // the target is on the device
    int32_t kept_flags = 0;   // hidden and system flags of the file replaced
    Store store;
    bool time_pending = false;
    int32_t mtime = 0;
    int readonly_pending = -1;   // -1 nothing, else the read-only flag to set
};

namespace {

constexpr int64_t kLargestFile = 0x7FFFFFFF;   // sizes travel as signed 32-bit numbers
constexpr int32_t kKeptFlags = PDA_ATTR_HIDDEN | PDA_ATTR_SYSTEM;

std::list<OpenFile> g_files;

OpenFile *new_file(const std::string &path, int &err)
{
    std::string device;
    if ((err = names_device_path(path, device)) != 0) return nullptr;
    OpenFile &f = g_files.emplace_back();
    f.path = path;
    f.device = device;
    return &f;
}

void forget(OpenFile *file)
{
    for (auto it = g_files.begin(); it != g_files.end(); ++it)
        if (&*it == file) {
            store_abandon(it->store);
            g_files.erase(it);
            content_trim();
            return;
        }
}

// A writer of `entry`'s file: empty (truncated), or a copy of its content.
int start_writer(OpenFile &f, const MountEntry &entry, bool truncate)
{
    f.writable = true;
    f.exists = true;
    f.kept_flags = entry.attrib & kKeptFlags;
    f.content = content_new();
    if (!f.content) return errno ? errno : EIO;
    if (truncate) {
        f.dirty = true;   // stored empty even when nothing is written
        return 0;
    }
    f.store.streaming = false;   // a change inside a file goes whole
    ContentRef old = content_for(f.path, f.device, entry);
    if (!old) return errno ? errno : EIO;
    if (int err = content_fetch_all(*old)) return err;
    if (!content_copy(content_fd(*old), content_fd(*f.content), entry.size)) return errno ? errno : EIO;
    content_set_length(*f.content, entry.size);
    return 0;
}

// Before the content changes: a content the cache took over is copied.
int own_content(OpenFile &f)
{
    if (!f.adopted) return 0;
    ContentRef copy = content_new();
    if (!copy) return errno ? errno : EIO;
    int64_t length = content_length(*f.content);
    if (!content_copy(content_fd(*f.content), content_fd(*copy), length)) return errno ? errno : EIO;
    content_set_length(*copy, length);
    f.content = copy;
    f.adopted = false;
    return 0;
}

// Time and flags asked for while the content was not stored, and the flags
// of the file it replaced, in as few requests as they need.
int apply_pending(OpenFile &f, MountEntry &entry, bool known)
{
    int err = 0;
    if (f.time_pending) {
        f.time_pending = false;
        const int32_t mtime = f.mtime;
        const std::string &device = f.device;
        if (uint32_t status = mount_request([&] { return pda_file_change_timedate(device.c_str(), mtime); }))
            err = mount_errno(status);
        else
            entry.mtime = mtime;
    }
    uint32_t set = static_cast<uint32_t>(f.kept_flags & ~entry.attrib), clear = 0;
    if (f.readonly_pending == 1) set |= PDA_ATTR_READONLY;
    if (f.readonly_pending == 0 && (entry.attrib & PDA_ATTR_READONLY)) clear |= PDA_ATTR_READONLY;
    f.readonly_pending = -1;
    if (set != 0 || clear != 0) {
        const std::string &device = f.device;
        if (uint32_t status = mount_request([&] { return pda_file_change_attributes(device.c_str(), clear, set); }))
            err = err ? err : mount_errno(status);
        else
            entry.attrib = static_cast<int32_t>((static_cast<uint32_t>(entry.attrib) | set) & ~clear);
    }
    if (known) cache_put(f.path, entry);
    return err;
}

// A store that failed: the old file is as it was, or a new one was never
// there; the device's own listing tells, when it is next looked at.
int store_failed(OpenFile &f, int err)
{
    f.dirty = false;
    std::string parent, name;
    names_split(f.path, parent, name);
    cache_forget(parent);
    return err;
}

int store(OpenFile &f)
{
    MountEntry stored;
    int err = store_finish(f.store, f.path, f.device, *f.content, f.exists, stored);
    if (err != 0) return store_failed(f, err);
    f.dirty = false;
    cache_put(f.path, stored);
    err = apply_pending(f, stored, true);
    content_adopt(f.path, f.content, stored);
    f.adopted = true;
    return err;
}

} // namespace

int files_open(const std::string &path, int flags, OpenFile *&file)
{
    MountEntry entry;
    if (int err = cache_lookup(path, entry)) return err;
    if (entry.attrib & PDA_ATTR_DIRECTORY) return EISDIR;
    bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
    if (writing && (entry.attrib & PDA_ATTR_READONLY)) return EACCES;
    int err = 0;
    OpenFile *f = new_file(path, err);
    if (f == nullptr) return err;
    if (writing) {
        err = start_writer(*f, entry, flags & O_TRUNC);
    } else {
        f->content = content_for(path, f->device, entry);
        if (!f->content) err = errno ? errno : EIO;
    }
    if (err != 0) {
        forget(f);
        return err;
    }
    file = f;
    return 0;
}

int files_create(const std::string &path, mode_t mode, int flags, OpenFile *&file)
{
    int err = 0;
    OpenFile *f = new_file(path, err);
    if (f == nullptr) return err;
    // One question before any data is sent: whether the device takes the
    // name, and whether a file of that name is there after all.
    MountEntry entry;
    uint32_t status = cache_query(f->device, entry);
    if (status == 0 && (flags & O_EXCL)) err = EEXIST;
    else if (status == 0 && (entry.attrib & (PDA_ATTR_READONLY | PDA_ATTR_DIRECTORY))) err = EACCES;
    else if (status != 0 && status != PDA_ERR_DEV_NOFILE) err = mount_errno(status);
    if (err == 0) err = start_writer(*f, entry, true);
    if (err != 0) {
        forget(f);
        return err;
    }
    f->exists = status == 0;
    if (!f->exists) f->kept_flags = 0;
    if (!(mode & S_IWUSR)) f->readonly_pending = 1;
    cache_put_new(path, PDA_ATTR_MODIFIED);
    file = f;
    return 0;
}

int files_read(OpenFile &f, char *buffer, size_t size, off_t offset)
{
    if (!f.writable) return content_read(*f.content, buffer, size, offset);
    int64_t length = content_length(*f.content);
    if (offset >= length) return 0;
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), length - offset));
    if (!content_pread(content_fd(*f.content), buffer, n, offset)) return -EIO;
    return static_cast<int>(n);
}

int files_write(OpenFile &f, const char *data, size_t size, off_t offset)
{
    if (!f.writable) return -EBADF;
    if (f.store.failed != 0) return -f.store.failed;
    if (offset + static_cast<int64_t>(size) > kLargestFile) return -EFBIG;
    if (int err = own_content(f)) return -err;
    if (!content_pwrite(content_fd(*f.content), data, size, offset)) return -errno;
    int64_t length = std::max(content_length(*f.content), offset + static_cast<int64_t>(size));
    content_set_length(*f.content, length);
    if (offset < f.store.sent) f.store.streaming = false;   // over what the device has already
    f.dirty = true;
    if (f.unlinked) return static_cast<int>(size);
    if (int err = store_stream(f.store, f.path, f.device, *f.content)) return -store_failed(f, err);
    return static_cast<int>(size);
}

int files_truncate(OpenFile &f, off_t size)
{
    if (!f.writable) return EBADF;
    if (f.store.failed != 0) return f.store.failed;
    if (size > kLargestFile) return EFBIG;
    if (int err = own_content(f)) return err;
    if (ftruncate(content_fd(*f.content), size) != 0) return errno;
    content_set_length(*f.content, size);
    if (size < f.store.sent) f.store.streaming = false;
    f.dirty = true;
    return 0;
}

int files_flush(OpenFile &f)
{
    if (f.unlinked || !f.writable) return 0;
    if (f.store.failed != 0) return f.store.failed;
    if (f.dirty) return store(f);
    if (!f.time_pending && f.readonly_pending < 0) return 0;
    MountEntry entry;
    bool known = cache_lookup(f.path, entry) == 0;
    return apply_pending(f, entry, known);
}

void files_release(OpenFile *file)
{
    if (file == nullptr) return;
    files_flush(*file);   // written after the last flush: close(2) has had its answer
    forget(file);
}

OpenFile *files_at(const std::string &path)
{
    for (OpenFile &f : g_files)
        if (f.path == path) return &f;
    return nullptr;
}

OpenFile *files_writer(const std::string &path)
{
    for (OpenFile &f : g_files)
        if (f.writable && f.dirty && f.path == path && !f.unlinked) return &f;
    return nullptr;
}

off_t files_size(const OpenFile &f) { return content_length(*f.content); }

void files_entry(const OpenFile &f, MountEntry &entry)
{
    entry = MountEntry{};
    entry.size = static_cast<int32_t>(f.writable ? content_length(*f.content) : f.content->size);
    entry.mtime = f.time_pending ? f.mtime
                  : f.writable && f.dirty ? device_time_from_pc(std::time(nullptr))
                                          : f.content->mtime;
    if (f.readonly_pending == 1) entry.attrib |= PDA_ATTR_READONLY;
}

void files_amend_listing(const std::string &folder, std::vector<MountEntry> &entries)
{
    for (const OpenFile &f : g_files) {
        std::string parent, name;
        names_split(f.path, parent, name);
        if (!f.writable || parent != folder) continue;
        const std::string temp = tool_split_device_path(f.store.temp).name;
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (!f.store.temp.empty() && it->name == temp) {
                entries.erase(it);
                break;
            }
        if (!f.dirty || f.unlinked || f.exists) continue;
        MountEntry entry;
        entry.name = name;
        entry.attrib = PDA_ATTR_MODIFIED;
        entry.size = static_cast<int32_t>(content_length(*f.content));
        entry.mtime = device_time_from_pc(std::time(nullptr));
        entries.push_back(entry);
    }
}

bool files_defer_time(const std::string &path, int32_t mtime)
{
    OpenFile *f = files_writer(path);
    if (f == nullptr) return false;
    f->time_pending = true;
    f->mtime = mtime;
    return true;
}

bool files_defer_readonly(const std::string &path, bool readonly)
{
    OpenFile *f = files_writer(path);
    if (f == nullptr) return false;
    f->readonly_pending = readonly ? 1 : 0;
    return true;
}

int files_before_rename(const std::string &from, const std::string &to)
{
    OpenFile *f = files_writer(from);
    if (f == nullptr) return -1;
    if (f->exists) {
        // The device has a file of the old name: the content goes there first.
        int err = files_flush(*f);
        return err != 0 ? err : -1;
    }
    // Nothing of it on the device yet: its store is aimed at the new name.
    MountEntry target;
    f->exists = cache_lookup(to, target) == 0;
    f->kept_flags = f->exists ? target.attrib & kKeptFlags : 0;
    return 0;
}

void files_renamed(const std::string &from, const std::string &to)
{
    std::string old_device, new_device;
    names_device_path(from, old_device);
    names_device_path(to, new_device);
    for (OpenFile &f : g_files) {
        if (f.path != from && f.path.compare(0, from.size() + 1, from + "/") != 0) continue;
        f.path = to + f.path.substr(from.size());
        names_device_path(f.path, f.device);
        // A copy in the making sits in the renamed folder too.
        if (f.store.temp.compare(0, old_device.size() + 1, old_device + "\\") == 0)
            f.store.temp = new_device + f.store.temp.substr(old_device.size());
    }
}

void files_unlinked(const std::string &path)
{
    for (OpenFile &f : g_files)
        if (f.path == path && !f.unlinked) {
            f.unlinked = true;
            store_abandon(f.store);
        }
}

void files_release_all()
{
    while (!g_files.empty()) forget(&g_files.front());
}
