// Open device files. Every handle of one path shares one state: a reader is
// served from the file's content on the PC, which fetches from the device
// what it lacks (content.cpp); once a handle writes, the state holds the new
// content in a PC file of its own, which every handle then reads and writes,
// and which is stored on the device (store.cpp) when the last handle that
// writes is closed: as it comes when written from the start, else whole.
// Time and flags asked for meanwhile are set once it is stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>

#include "cache.h"
#include "content.h"
#include "files.h"
#include "kept.h"
#include "linked.h"
#include "names.h"
#include "pda.h"
#include "store.h"
#include "turns.h"
#include "upkeep.h"
#include "walk.h"

namespace {

struct FileState {
    std::string path;     // mount path
    std::string device;   // device path
    int handles = 0;      // open handles, and of those the ones that write
    int writers = 0;
    bool unlinked = false;
    ContentRef content;       // the device file's, until a handle writes: then the new content
    bool writing = false;     // content is new content of this mount
    bool dirty = false;       // content the device has not got
    unsigned changes = 0;     // counts changes of the content, so that a store knows it missed none
    bool adopted = false;     // content handed to the cache: copied before it changes again
    bool exists = false;      // the target is on the device
    int32_t kept_flags = 0;   // hidden and system flags of the file replaced
    Store store;
    bool time_pending = false;
    int32_t mtime = 0;
    int readonly_pending = -1;   // -1 nothing, else the read-only flag to set
};

using StateRef = std::shared_ptr<FileState>;

}   // namespace

struct OpenFile {
    StateRef state;
    bool writable = false;
    bool append = false;   // O_APPEND: every write goes at the end
    bool closed = false;   // flushed by close(2), and not written through since
};

namespace {

constexpr int64_t kLargestFile = 0x7FFFFFFF;   // sizes travel as signed 32-bit numbers
constexpr int32_t kKeptFlags = PDA_ATTR_HIDDEN | PDA_ATTR_SYSTEM;

std::list<OpenFile> g_files;
std::map<std::string, StateRef> g_states;   // of the paths open, by tool_device_name_key

int failure() { return errno ? errno : EIO; }

StateRef find_state(const std::string &path) {
    auto it = g_states.find(tool_device_name_key(path));
    return it == g_states.end() ? nullptr : it->second;
}

// The state of path, made when none is open; null with err set on failure.
StateRef state_for(const std::string &path, int &err) {
    if (StateRef st = find_state(path)) return st;
    std::string device;
    if ((err = names_device_path(path, device)) != 0) return nullptr;
    auto st = std::make_shared<FileState>();
    st->path = path;
    st->device = device;
    g_states[tool_device_name_key(path)] = st;
    return st;
}

// The state is no longer found by its path (unlinked, its store failed, or
// no handle left): a new open of the path starts from the device's file.
void unmap(const FileState &st) {
    auto it = g_states.find(tool_device_name_key(st.path));
    if (it != g_states.end() && it->second.get() == &st) g_states.erase(it);
}

OpenFile &new_handle(const StateRef &st, bool writable, bool append) {
    OpenFile &f = g_files.emplace_back();
    f.state = st;
    f.writable = writable;
    f.append = append;
    ++st->handles;
    if (writable) ++st->writers;
    return f;
}

void forget(OpenFile *file) {
    for (auto it = g_files.begin(); it != g_files.end(); ++it)
        if (&*it == file) {
            StateRef st = it->state;
            --st->handles;
            if (it->writable) --st->writers;
            g_files.erase(it);
            if (st->handles == 0) {
                store_abandon(st->store);
                unmap(*st);
            }
            content_trim();
            return;
        }
}

// Whether the state's content is that of `entry`'s file as the device lists it.
bool holds(const FileState &st, const MountEntry &entry) {
    return st.content && !st.writing && !st.content->suspect && st.content->size == entry.size &&
           st.content->mtime == entry.mtime;
}

// The state starts to hold new content for `entry`'s file: empty
// (truncated), or a copy of its content. Readers of it read the new content
// from now on, as they would read a local file.
int start_writer(FileState &st, const MountEntry &entry, bool truncate) {
    ContentRef content = content_new();
    if (!content) return failure();
    if (!truncate) {
        ContentRef old = holds(st, entry) ? st.content : content_for(st.path, st.device, entry);
        if (!old) return failure();
        if (int err = content_fetch_all(*old)) return err;
        // The fetch gave the turn away: another open may have begun to
        // write the file meanwhile, and this one joins it.
        if (st.writing) return 0;
        if (!content_copy(content_fd(*old), content_fd(*content), entry.size)) return failure();
        content_set_length(*content, entry.size);
        st.store.streaming = false;   // a change inside a file goes whole
    } else {
        st.dirty = true;   // stored empty even when nothing is written
        ++st.changes;
    }
    st.exists = true;
    st.kept_flags = entry.attrib & kKeptFlags;
    // A copy made from the file's content must replace that content and no
    // later one; an emptied file replaces whatever is there.
    st.store.based = !truncate;
    st.store.base = {entry.size, entry.mtime};
    st.content = content;
    st.writing = true;
    st.adopted = false;
    return 0;
}

// Before the content changes: a content the cache took over is copied.
int own_content(FileState &st) {
    if (!st.adopted) return 0;
    ContentRef copy = content_new();
    if (!copy) return failure();
    int64_t length = content_length(*st.content);
    if (!content_copy(content_fd(*st.content), content_fd(*copy), length)) return failure();
    content_set_length(*copy, length);
    st.content = copy;
    st.adopted = false;
    return 0;
}

// Time and flags asked for while the content was not stored, and the flags
// of the file it replaced, in as few requests as they need: none for a time
// the device gave the file already.
int apply_pending(FileState &st, MountEntry &entry, bool known) {
    int err = 0;
    if (st.time_pending) {
        st.time_pending = false;
        const int32_t mtime = st.mtime;
        const std::string &device = st.device;
        if (known && entry.mtime == mtime) {
            // The device's own time for it.
        } else if (uint32_t status = mount_request([&] { return pda_file_change_timedate(device.c_str(), mtime); })) {
            err = mount_errno(status);
        } else {
            entry.mtime = mtime;
        }
    }
    uint32_t set = static_cast<uint32_t>(st.kept_flags & ~entry.attrib), clear = 0;
    if (st.readonly_pending == 1) set |= PDA_ATTR_READONLY;
    if (st.readonly_pending == 0 && (entry.attrib & PDA_ATTR_READONLY)) clear |= PDA_ATTR_READONLY;
    st.readonly_pending = -1;
    if (set != 0 || clear != 0) {
        const std::string &device = st.device;
        if (uint32_t status = mount_request([&] { return pda_file_change_attributes(device.c_str(), clear, set); }))
            err = err ? err : mount_errno(status);
        else entry.attrib = static_cast<int32_t>((static_cast<uint32_t>(entry.attrib) | set) & ~clear);
    }
    if (known) {
        cache_put(st.path, entry);
        st.store.base = {entry.size, entry.mtime};
    }
    return err;
}

// A store that failed: the old file is as it was, or a new one was never
// there; the device's own listing tells, when it is next looked at, and a
// content kept of it is read again.
int store_failed(FileState &st, int err) {
    st.dirty = false;
    upkeep_in_doubt({st.path});
    unmap(st);
    return err;
}

int store(FileState &st) {
    MountEntry stored;
    const ContentRef content = st.content;
    const unsigned changes = st.changes;
    int err = store_finish(st.store, st.path, st.device, *content, st.exists, stored);
    // Unlinked while the store gave the turn away: there is nothing to store.
    if (st.unlinked) return 0;
    if (err != 0) return store_failed(st, err);
    // Written meanwhile: stored again at the next close.
    st.dirty = st.changes != changes;
    cache_put(st.path, stored);
    err = apply_pending(st, stored, true);
    if (!st.dirty) {
        content_adopt(st.path, content, stored);
        st.adopted = true;
    }
    return err;
}

// The handle of a state that writes, else any of its handles.
OpenFile *handle_of(const StateRef &st) {
    OpenFile *any = nullptr;
    for (OpenFile &f : g_files)
        if (f.state == st) {
            if (f.writable) return &f;
            any = any ? any : &f;
        }
    return any;
}

FileState *dirty_state(const std::string &path) {
    StateRef st = find_state(path);
    return st && st->writing && st->dirty && !st->unlinked ? st.get() : nullptr;
}

}   // namespace

int files_open(const std::string &path, int flags, OpenFile *&file) {
    const bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
    if (writing) mount_need_line();   // before anything changes: a writer may fetch, store or truncate
    StateRef st = find_state(path);
    MountEntry entry;
    if (!st || !st->writing) {
        // The device's file, unless a handle holds new content for it.
        if (int err = cache_lookup(path, entry)) return err;
        if (entry.attrib & PDA_ATTR_DIRECTORY) return EISDIR;
        if (writing && (entry.attrib & PDA_ATTR_READONLY)) return EACCES;
    }
    int err = 0;
    if (!st && !(st = state_for(path, err))) return err;
    // The handle counts from here: the fetch of a writer's copy gives the
    // turn away, and the state must not be let go meanwhile.
    OpenFile &f = new_handle(st, writing, flags & O_APPEND);
    if (writing && !st->writing) {
        err = start_writer(*st, entry, flags & O_TRUNC);
    } else if (writing && (flags & O_TRUNC)) {
        store_wait(st->store);   // no send of the content being cut
        err = own_content(*st);
        if (err == 0 && ftruncate(content_fd(*st->content), 0) != 0) err = errno;
        if (err == 0) {
            content_set_length(*st->content, 0);
            st->store.streaming = st->store.sent == 0;
            st->dirty = true;
            ++st->changes;
        }
    } else if (!st->writing && !holds(*st, entry)) {
        // The device's file as it is now, for every reader of it.
        st->content = content_for(path, st->device, entry);
        if (!st->content) err = failure();
    }
    if (err != 0) {
        forget(&f);
        return err;
    }
    file = &f;
    return 0;
}

int files_create(const std::string &path, mode_t mode, int flags, OpenFile *&file) {
    // A file another handle is writing exists already, on the device or not.
    if (dirty_state(path) != nullptr) return flags & O_EXCL ? EEXIST : files_open(path, flags, file);
    int err = 0;
    StateRef st = state_for(path, err);
    if (!st) return err;
    // One question before any data is sent: whether the device takes the
    // name, and whether a file of that name is there after all.
    MountEntry entry;
    uint32_t status = cache_before_writing(path, st->device, entry);
    if (status == 0 && !(flags & O_EXCL)) {
        // There after all: opened as it is, emptied only for O_TRUNC.
        if (st->handles == 0) unmap(*st);
        cache_put(path, entry);
        return files_open(path, flags, file);
    }
    if (status == 0) err = EEXIST;
    else if (status != PDA_ERR_DEV_NOFILE) err = mount_errno(status);
    if (err == 0) err = start_writer(*st, entry, true);
    const bool writable = (flags & O_ACCMODE) != O_RDONLY;
    OpenFile &f = new_handle(st, writable, flags & O_APPEND);
    if (err != 0) {
        forget(&f);
        return err;
    }
    if (status != 0) {
        // No file to lose: the copy is written as the file itself.
        st->exists = false;
        st->kept_flags = 0;
        st->store.based = false;
        st->store.own_name = true;
    }
    if (!(mode & S_IWUSR)) st->readonly_pending = 1;
    // A handle that cannot write stores nothing at its close: the empty
    // file is made now.
    if (!writable && (err = store(*st)) != 0) {
        forget(&f);
        return err;
    }
    if (writable) upkeep_made(path, PDA_ATTR_MODIFIED);
    file = &f;
    return 0;
}

int files_read(OpenFile &f, char *buffer, size_t size, off_t offset, ssize_t &done) {
    done = 0;
    FileState &st = *f.state;
    // Held: a writer may take the state's content over while the read
    // gives the turn away.
    if (!st.writing) {
        const ContentRef held = st.content;
        return content_read(*held, buffer, size, offset, done);
    }
    int64_t length = content_length(*st.content);
    if (offset >= length) return 0;
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), length - offset));
    if (!content_pread(content_fd(*st.content), buffer, n, offset)) return EIO;
    done = static_cast<ssize_t>(n);
    return 0;
}

namespace {

// Checks before the content grows or shrinks to `end`; 0 or an errno.
int may_change(FileState &st, int64_t end) {
    if (st.store.failed != 0) return st.store.failed;
    if (end > kLargestFile) return EFBIG;
    if (end > content_length(*st.content) && !st.unlinked)
        if (int err = store_room(st.store, st.device, end)) return err;
    return own_content(st);
}

}   // namespace

int files_write(OpenFile &f, const char *data, size_t size, off_t offset, ssize_t &done) {
    done = 0;
    if (!f.writable) return EBADF;
    f.closed = false;
    FileState &st = *f.state;
    if (f.append) offset = content_length(*st.content);
    if (int err = may_change(st, offset + static_cast<int64_t>(size))) return err;
    if (!content_pwrite(content_fd(*st.content), data, size, offset)) return errno;
    int64_t length = std::max(content_length(*st.content), offset + static_cast<int64_t>(size));
    content_set_length(*st.content, length);
    if (offset < st.store.sent) st.store.streaming = false;   // over what the device has already
    st.dirty = true;
    ++st.changes;
    if (st.unlinked) {
        done = static_cast<ssize_t>(size);
        return 0;
    }
    const ContentRef held = st.content;   // for a send that gives the turn away
    if (int err = store_stream(st.store, st.path, st.device, *held)) return store_failed(st, err);
    done = static_cast<ssize_t>(size);
    return 0;
}

int files_truncate(OpenFile &f, off_t size) {
    if (!f.writable) return EBADF;
    f.closed = false;
    FileState &st = *f.state;
    store_wait(st.store);   // no send of the content being cut
    if (int err = may_change(st, size)) return err;
    if (ftruncate(content_fd(*st.content), size) != 0) return errno;
    content_set_length(*st.content, size);
    if (size < st.store.sent) st.store.streaming = false;
    st.dirty = true;
    ++st.changes;
    return 0;
}

int files_sync(OpenFile &f) {
    FileState &st = *f.state;
    store_wait(st.store);   // another handle's send: what it left is looked at after it
    if (st.unlinked || !st.writing) return 0;
    if (st.store.failed != 0) return st.store.failed;
    if (st.dirty) return store(st);
    if (!st.time_pending && st.readonly_pending < 0) return 0;
    MountEntry entry;
    bool known = cache_lookup(st.path, entry) == 0;
    return apply_pending(st, entry, known);
}

int files_flush(OpenFile &f) {
    if (!f.writable) return 0;
    mount_need_line();   // before anything changes: it may store
    f.closed = true;
    // Another handle still writes: the store carries its writes too, at its
    // close. One closed already counts as done even before its release
    // comes, which the kernel sends later.
    for (const OpenFile &other : g_files)
        if (other.state == f.state && other.writable && !other.closed) return f.state->store.failed;
    return files_sync(f);
}

void files_release(OpenFile *file) {
    if (file == nullptr) return;
    // Before anything changes: the last close of a file written through the
    // mount stores it, or gives up its copy on the device.
    if (file->state->writing || file->writable) mount_need_line();
    // Written after the last flush: close(2) has had its answer.
    if (file->writable && file->state->writers == 1 && file->state->store.failed == 0)
        if (int err = files_sync(*file))
            std::fprintf(stderr, "tavmount: %s could not be stored: %s\n", file->state->device.c_str(),
                         std::strerror(err));
    forget(file);
}

OpenFile *files_at(const std::string &path) {
    for (OpenFile &f : g_files)
        if (f.state->path == path) return &f;
    return nullptr;
}

OpenFile *files_writer(const std::string &path) {
    StateRef st = find_state(path);
    return st && st->writing && st->dirty && !st->unlinked ? handle_of(st) : nullptr;
}

off_t files_size(const OpenFile &f) { return content_length(*f.state->content); }

void files_entry(const OpenFile &f, MountEntry &entry) {
    const FileState &st = *f.state;
    entry = MountEntry{};
    entry.size = static_cast<int32_t>(st.writing ? content_length(*st.content) : st.content->size);
    entry.mtime = st.time_pending          ? st.mtime
                  : st.writing && st.dirty ? device_time_from_pc(std::time(nullptr))
                                           : st.content->mtime;
    if (st.readonly_pending == 1) entry.attrib |= PDA_ATTR_READONLY;
}

void files_amend_listing(const std::string &folder, std::vector<MountEntry> &entries) {
    for (const auto &[key, st] : g_states) {
        std::string parent, name;
        names_split(st->path, parent, name);
        if (!st->writing || parent != folder) continue;
        const std::string temp = tool_split_device_path(st->store.temp).name;
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (!st->store.temp.empty() && it->name == temp) {
                entries.erase(it);
                break;
            }
        if (!st->dirty || st->unlinked || st->exists) continue;
        MountEntry entry;
        entry.name = name;
        entry.attrib = PDA_ATTR_MODIFIED;
        entry.size = static_cast<int32_t>(content_length(*st->content));
        entry.mtime = device_time_from_pc(std::time(nullptr));
        entries.push_back(entry);
    }
}

bool files_defer_time(const std::string &path, int32_t mtime) {
    FileState *st = dirty_state(path);
    if (st == nullptr) return false;
    st->time_pending = true;
    st->mtime = mtime;
    return true;
}

bool files_defer_readonly(const std::string &path, bool readonly) {
    FileState *st = dirty_state(path);
    if (st == nullptr) return false;
    st->readonly_pending = readonly ? 1 : 0;
    return true;
}

int files_before_rename(const std::string &from, const std::string &to) {
    if (StateRef sending = find_state(from)) store_wait(sending->store);
    FileState *st = dirty_state(from);
    if (st == nullptr) return -1;
    if (st->exists || !st->store.temp.empty()) {
        // The device has a file of the old name (or part of the new one
        // under it): the content goes there first.
        int err = store(*st);
        return err != 0 ? err : -1;
    }
    // Nothing of it on the device yet: its store is aimed at the new name,
    // replacing whatever stands there, as the rename would.
    MountEntry target;
    std::string to_device;
    if (int err = names_device_path(to, to_device)) return err;
    uint32_t status = cache_before_writing(to, to_device, target);
    if (status != 0 && status != PDA_ERR_DEV_NOFILE) return mount_errno(status);
    st->exists = status == 0;
    st->kept_flags = st->exists ? target.attrib & kKeptFlags : 0;
    st->store.own_name = !st->exists;
    st->store.based = false;
    return 0;
}

void files_renamed(const std::string &from, const std::string &to) {
    std::string old_device, new_device;
    names_device_path(from, old_device);
    names_device_path(to, new_device);
    std::vector<StateRef> moved;
    for (auto it = g_states.begin(); it != g_states.end();) {
        const StateRef &st = it->second;
        if (st->path != from && st->path.compare(0, from.size() + 1, from + "/") != 0) {
            ++it;
            continue;
        }
        st->path = to + st->path.substr(from.size());
        names_device_path(st->path, st->device);
        // A copy in the making sits in the renamed folder too.
        if (st->store.temp.compare(0, old_device.size() + 1, old_device + "\\") == 0)
            st->store.temp = new_device + st->store.temp.substr(old_device.size());
        moved.push_back(st);
        it = g_states.erase(it);
    }
    for (StateRef &st : moved) g_states[tool_device_name_key(st->path)] = st;
}

void files_unlinked(const std::string &path) {
    StateRef st = find_state(path);
    if (!st) return;
    st->unlinked = true;
    store_abandon(st->store);
    unmap(*st);
}

int files_fetch_all(const std::string &path) {
    StateRef st = find_state(path);
    if (!st || st->writing) return 0;
    const ContentRef held = st->content;   // the fetch gives the turn away
    return content_fetch_all(*held);
}

void files_close_handles(const std::string &path) {
    if (StateRef st = find_state(path); st && st->store.own_name) store_close(st->store);
}

void files_release_all() {
    while (!g_files.empty()) forget(&g_files.front());
}
