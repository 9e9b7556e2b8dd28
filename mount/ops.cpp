// The file system operations of the mount on files and folders, each turned
// into the library's requests. They return 0 or an errno, as everything in
// the mount does (guard.h).
#include <fuse.h>
#include <linux/fuse.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "cache.h"
#include "files.h"
#include "guard.h"
#include "kept.h"
#include "linked.h"
#include "names.h"
#include "ops.h"
#include "pcfile.h"
#include "pda.h"
#include "store.h"
#include "turns.h"
#include "upkeep.h"

namespace {

time_t g_started = std::time(nullptr);
thread_local uint32_t g_serving = 0;   // the kernel's request this loop thread serves, as its FUSE opcode

OpenFile *open_file(fuse_file_info *fi) { return fi ? reinterpret_cast<OpenFile *>(fi->fh) : nullptr; }

// The open file an operation on a handle acts on.
OpenFile &handle(fuse_file_info *fi) {
    OpenFile *file = open_file(fi);
    mount_check(file != nullptr, "an operation on a handle without an open file");
    return *file;
}

int op_getattr(const char *path, struct stat *st, fuse_file_info *fi) {
    OpenFile *file = open_file(fi);
    if (path != nullptr && names_too_long(path)) return ENAMETOOLONG;   // as a local file system looks it up
    if (file == nullptr && path != nullptr && ops_is_hidden(path)) file = files_at(path);
    MountEntry entry;
    // No path: the file was unlinked while open. A hidden name stands for
    // nothing on the device, and the device is not asked about it.
    int err = path == nullptr || ops_is_hidden(path) ? ENOENT : cache_lookup(path, entry);
    if (err != 0 && file == nullptr) return err;
    if (err != 0) {
        // An open file that has no name any more, or whose folder cannot be
        // listed now, shows its own state.
        files_entry(*file, entry);
        ops_fill_stat(entry, pc_time_from_device(entry.mtime), st);
        return 0;
    }
    ops_fill_stat(entry, ops_is_fixed(path) ? g_started : pc_time_from_device(entry.mtime), st);
    // Content not yet stored counts with its own size.
    if (OpenFile *writer = files_writer(path)) {
        st->st_size = files_size(*writer);
        cache_kernel_keeps_nothing();   // its store at close sets size and time anew
    }
    return 0;
}

// Served from where the kernel stopped (offsets 1 and 2 are "." and "..",
// entry i is i + 3), each part with the entries' attributes: FUSE hands on
// attributes only with such offsets, and then ls -l asks nothing more.
int op_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info *,
               fuse_readdir_flags) {
    const std::vector<MountEntry> *entries;
    if (int err = cache_list(path, entries, offset > 0)) return err;
    if (offset < 1 && filler(buf, ".", nullptr, 1, fuse_fill_dir_flags{})) return 0;
    if (offset < 2 && filler(buf, "..", nullptr, 2, fuse_fill_dir_flags{})) return 0;
    bool root = std::strcmp(path, "/") == 0;
    for (size_t i = offset < 2 ? 0 : static_cast<size_t>(offset - 2); i < entries->size(); ++i) {
        const MountEntry &e = (*entries)[i];
        if (e.name.empty() || e.name.find('/') != std::string::npos) continue;   // removed, or no PC name
        // A file with content not yet stored goes without attributes: the
        // listing's would stand in the kernel for the writer's size.
        if (files_writer(root ? "/" + e.name : std::string(path) + "/" + e.name) != nullptr) {
            if (filler(buf, e.name.c_str(), nullptr, static_cast<off_t>(i + 3), fuse_fill_dir_flags{})) break;
            continue;
        }
        struct stat st;
        ops_fill_stat(e, root ? g_started : pc_time_from_device(e.mtime), &st);
        if (filler(buf, e.name.c_str(), &st, static_cast<off_t>(i + 3), FUSE_FILL_DIR_PLUS)) break;
    }
    return 0;
}

int op_open(const char *path, fuse_file_info *fi) {
    OpenFile *file = nullptr;
    if (int err = files_open(path, fi->flags, file)) return err;
    fi->fh = reinterpret_cast<uint64_t>(file);
    return 0;
}

int op_create(const char *path, mode_t mode, fuse_file_info *fi) {
    std::string device;
    if (int err = ops_changeable(path, device)) return err;
    OpenFile *file = nullptr;
    if (int err = files_create(path, mode, fi->flags, file)) return err;
    fi->fh = reinterpret_cast<uint64_t>(file);
    return 0;
}

int op_read(ssize_t &done, const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    return files_read(handle(fi), buf, size, offset, done);
}

int op_write(ssize_t &done, const char *, const char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    return files_write(handle(fi), buf, size, offset, done);
}

int op_flush(const char *, fuse_file_info *fi) { return files_flush(handle(fi)); }

int op_fsync(const char *, int, fuse_file_info *fi) { return files_sync(handle(fi)); }

int op_release(const char *, fuse_file_info *fi) {
    files_release(open_file(fi));
    return 0;
}

int op_truncate(const char *path, off_t size, fuse_file_info *fi) {
    OpenFile *file = open_file(fi);
    if (file == nullptr) {
        mount_check(path != nullptr, "a truncate with neither path nor handle");
        file = files_writer(path);
    }
    if (file != nullptr) return files_truncate(*file, size);
    // Not open: open, cut and store at once.
    if (int err = files_open(path, size == 0 ? O_WRONLY | O_TRUNC : O_RDWR, file)) return err;
    int err = files_truncate(*file, size);
    if (err == 0) err = files_flush(*file);
    files_release(file);
    return err;
}

// A read-only file goes only after its flag is cleared, as unlink(2) allows.
// `unstored`: a new file whose content is not stored yet may have nothing on
// the device. The device's side only: the caller's upkeep follows.
int remove_file(const char *path, bool unstored) {
    std::string device;
    MountEntry entry;
    if (int err = ops_changeable(path, device)) return err;
    if (int err = cache_lookup(path, entry)) return err;
    if (entry.attrib & PDA_ATTR_DIRECTORY) return EISDIR;
    content_forget(path);   // and with it a handle the device would keep the file for
    if (entry.attrib & PDA_ATTR_READONLY)
        if (int err = ops_request([&] { return pda_file_change_attributes(device.c_str(), PDA_ATTR_READONLY, 0); }))
            return err;
    int err = ops_request([&] { return pda_filedelete(device.c_str()); }, PDA_ERR_DEV_NOFILE);
    if (err == ENOENT && unstored) err = 0;
    return err;
}

int op_unlink(const char *path) {
    if (ops_is_hidden(path)) return 0;   // its device file went when it was hidden
    if (int err = remove_file(path, files_writer(path) != nullptr)) return err;
    upkeep_removed(path, false);
    return 0;
}

int op_mkdir(const char *path, mode_t) {
    std::string device;
    if (int err = ops_changeable(path, device)) return err;
    if (int err = ops_request([&] { return pda_dir_make(device.c_str()); }, PDA_ERR_DEV_EXISTS)) return err;
    upkeep_made(path, PDA_ATTR_DIRECTORY);
    return 0;
}

int remove_folder(const std::string &path, const std::string &device) {
    content_forget(path);
    if (int err = ops_request([&] { return pda_dir_remove(device.c_str()); }, PDA_ERR_DEV_NOFILE)) return err;
    upkeep_removed(path, true);
    return 0;
}

int op_rmdir(const char *path) {
    std::string device;
    MountEntry entry;
    if (int err = ops_changeable(path, device)) return err;
    if (int err = cache_lookup(path, entry)) return err;
    if (!(entry.attrib & PDA_ATTR_DIRECTORY)) return ENOTDIR;
    return remove_folder(path, device);
}

// The device renames only to a free name. A file in the way is kept whole
// until the source stands in its place (store_replace); an empty folder in
// the way goes first and comes back when the rename fails.
int rename_on_device(const std::string &from, const std::string &to, const std::string &old_device,
                     const std::string &new_device, const MountEntry &source, const MountEntry *target) {
    const bool folder = source.attrib & PDA_ATTR_DIRECTORY;
    content_close_handles(from);
    content_close_handles(to);
    if (target != nullptr && (target->attrib & PDA_ATTR_DIRECTORY)) {
        if (int err = remove_folder(to, new_device)) return err;
        int err = ops_request([&] { return pda_filerename(old_device.c_str(), new_device.c_str()); });
        if (err != 0) {
            ops_request([&] { return pda_dir_make(new_device.c_str()); }, PDA_ERR_DEV_EXISTS);
            cache_forget(to);
        }
        return err;
    }
    if (folder) return ops_request([&] { return pda_filerename(old_device.c_str(), new_device.c_str()); });
    return mount_errno(store_replace(old_device, new_device, target != nullptr, source.size));
}

// FUSE keeps a file that is unlinked, or renamed over, while open under a
// hidden name of its own, which only its open files know: the device never
// holds that name, so what is read of it comes onto the PC first. For an
// unlink the device file goes now; for a rename over it, the rename that
// follows puts the new file in its place safely.
int hide(const char *from, const char *to) {
    // Its readers go on reading what the device's file held.
    if (int err = files_fetch_all(from)) return err;
    const bool removed = g_serving == FUSE_UNLINK;
    if (removed) {
        const bool unstored = files_writer(from) != nullptr;
        files_close_handles(from);
        if (int err = remove_file(from, unstored)) return err;
    }
    upkeep_hidden(from, to, removed);
    return 0;
}

int op_rename(const char *from, const char *to, unsigned int flags) {
    if (ops_is_hidden(to)) return hide(from, to);
    if (flags & RENAME_EXCHANGE) return EINVAL;
    std::string old_device, new_device;
    if (int err = ops_changeable(from, old_device)) return err;
    if (int err = ops_changeable(to, new_device)) return err;
    if (from[1] != to[1]) return EXDEV;   // drives are separate file systems
    MountEntry source, target;
    if (int err = cache_lookup(from, source)) return err;
    bool folder = source.attrib & PDA_ATTR_DIRECTORY;
    if (std::string(to).compare(0, std::strlen(from) + 1, std::string(from) + "/") == 0) return EINVAL;
    int err = cache_lookup(to, target);
    if (err != 0 && err != ENOENT) return err;
    std::string to_parent, to_name, from_parent, from_name;
    names_split(to, to_parent, to_name);
    names_split(from, from_parent, from_name);
    // The device keeps one of two names that differ only in case: a rename
    // to such a name only changes the case.
    bool same = err == 0 && from_parent == to_parent && target.name == source.name;
    bool replaces = err == 0 && !same;
    if (replaces) {
        if (flags & RENAME_NOREPLACE) return EEXIST;
        bool target_folder = target.attrib & PDA_ATTR_DIRECTORY;
        if (target_folder && !folder) return EISDIR;
        if (!target_folder && folder) return ENOTDIR;
    }
    // A file still being written goes with its content: stored first, or
    // its store aimed at the new name.
    int pending = folder ? -1 : files_before_rename(from, to);
    if (pending > 0) return pending;
    // Stored just now: the file has its new size and time.
    if (!folder && pending < 0)
        if (int e = cache_lookup(from, source)) return e;
    if (replaces) files_unlinked(to);
    if (pending < 0) {
        if (int e = rename_on_device(from, to, old_device, new_device, source, replaces ? &target : nullptr)) {
            // Made or not, or finished by a repair: the device's listing tells.
            upkeep_in_doubt({from, to});
            return e;
        }
    }
    upkeep_moved(from, to, new_device, source, folder, replaces);
    return 0;
}

void *op_init(fuse_conn_info *conn, fuse_config *cfg) {
    cfg->use_ino = 0;
    cfg->hard_remove = 0;   // open files keep a (hidden) path, which fstat(2) needs: see hide
    // The kernel keeps names and attributes as long as the kept listing they
    // came from is trusted (set anew for each answer, which is made holding
    // the mount's turn): a path's folders are not asked for again at every
    // call. It sees the changes made through the mount itself; a name found
    // missing is asked for again, as the mount may create it any time.
    cache_kernel_timeouts(&cfg->entry_timeout, &cfg->attr_timeout);
    cfg->negative_timeout = 0;
    // Every listing carries the attributes of its entries (not only the
    // first part, as the kernel's own choice would): ls -l needs no lookups.
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    cfg->kernel_cache = 0;
    // The kernel reads ahead of a program no further than a page: a read of
    // a file's first bytes costs one chunk on the line, not the kernel's
    // window (a program's own big reads still come whole).
    conn->max_readahead = static_cast<unsigned>(sysconf(_SC_PAGESIZE));
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    return nullptr;
}

void op_destroy(void *) {
    mount_take_turn();
    files_release_all();
    mount_give_turn();
}

}   // namespace

void ops_serving(uint32_t opcode) {
    g_serving = opcode;
    // Those that may be answered from what is kept: they ask for the line
    // only once they need it (turns.h).
    switch (opcode) {
    case FUSE_LOOKUP:
    case FUSE_GETATTR:
    case FUSE_OPEN:
    case FUSE_READ:
    case FUSE_FLUSH:
    case FUSE_RELEASE:
    case FUSE_GETXATTR:
    case FUSE_LISTXATTR:
    case FUSE_STATFS:
    case FUSE_OPENDIR:
    case FUSE_READDIR:
    case FUSE_READDIRPLUS:
    case FUSE_RELEASEDIR:
    case FUSE_ACCESS: mount_serving_kept(true); break;
    default: mount_serving_kept(false);
    }
}

fuse_operations mount_operations() {
    fuse_operations ops{};
    ops.getattr = guarded<op_getattr>;
    ops.readdir = guarded<op_readdir>;
    ops.open = guarded<op_open>;
    ops.create = guarded<op_create>;
    ops.read = counted<op_read>;
    ops.write = counted<op_write>;
    ops.flush = guarded<op_flush>;
    ops.fsync = guarded<op_fsync>;
    ops.release = guarded<op_release>;
    ops.truncate = guarded<op_truncate>;
    ops.unlink = guarded<op_unlink>;
    ops.mkdir = guarded<op_mkdir>;
    ops.rmdir = guarded<op_rmdir>;
    ops.rename = guarded<op_rename>;
    ops.init = op_init;
    ops.destroy = op_destroy;
    ops_attribute_operations(ops);
    return ops;
}
