// The file system operations of the mount, each turned into the library's
// requests. Errors are returned as negative errno values, as FUSE wants.
#include <fuse.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "copy/pcfile.h"
#include "mount.h"
#include "ops.h"

namespace {

constexpr const char *kAttribName = "user.tavwire.attrib";
constexpr uint32_t kSettable = PDA_ATTR_READONLY | PDA_ATTR_HIDDEN | PDA_ATTR_SYSTEM | PDA_ATTR_MODIFIED;

time_t g_started = std::time(nullptr);

OpenFile *open_file(fuse_file_info *fi) { return fi ? reinterpret_cast<OpenFile *>(fi->fh) : nullptr; }

// The root and the drive folders are the mount's own.
bool is_fixed(const std::string &path) { return path == "/" || path.find('/', 1) == std::string::npos; }

void fill_stat(const MountEntry &e, bool fixed, struct stat *st)
{
    std::memset(st, 0, sizeof *st);
    bool readonly = e.attrib & PDA_ATTR_READONLY;
    if (e.attrib & PDA_ATTR_DIRECTORY) {
        st->st_mode = S_IFDIR | (readonly ? 0555 : 0755);
        st->st_nlink = 2;
    } else {
        st->st_mode = S_IFREG | (readonly ? 0444 : 0644);
        st->st_nlink = 1;
        st->st_size = e.size < 0 ? 0 : e.size;
    }
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_blksize = 128 * 1024;
    st->st_blocks = (st->st_size + 511) / 512;
    time_t t = fixed ? g_started : pc_time_from_device(e.mtime);
    st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = t;
}

// The device path of a path that an operation changes; 0 or an errno.
int changeable(const char *path, std::string &device)
{
    if (is_fixed(path)) return EACCES;
    if (int err = names_device_path(path, device)) return err;
    return mount_link() == 0 ? 0 : EIO;
}

int request(uint32_t status) { return mount_errno(mount_checked(status)); }

int op_getattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    MountEntry entry;
    OpenFile *file = open_file(fi);
    int err = cache_lookup(path, entry);
    if (err != 0 && file == nullptr) return -err;
    fill_stat(entry, is_fixed(path), st);
    // Content not yet stored counts with its own size.
    if (OpenFile *writer = files_writer(path)) st->st_size = files_size(*writer);
    return 0;
}

int op_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, fuse_file_info *,
               fuse_readdir_flags)
{
    const std::vector<MountEntry> *entries;
    if (int err = cache_list(path, entries)) return -err;
    filler(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    filler(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    bool root = std::strcmp(path, "/") == 0;
    for (const MountEntry &e : *entries) {
        if (e.name.find('/') != std::string::npos) continue;   // no PC name can hold it
        struct stat st;
        fill_stat(e, root, &st);
        if (filler(buf, e.name.c_str(), &st, 0, FUSE_FILL_DIR_PLUS)) break;
    }
    return 0;
}

int op_open(const char *path, fuse_file_info *fi)
{
    OpenFile *file = nullptr;
    if (int err = files_open(path, fi->flags, file)) return -err;
    fi->fh = reinterpret_cast<uint64_t>(file);
    return 0;
}

int op_create(const char *path, mode_t mode, fuse_file_info *fi)
{
    std::string device;
    if (int err = changeable(path, device)) return -err;
    OpenFile *file = nullptr;
    if (int err = files_create(path, mode, file)) return -err;
    fi->fh = reinterpret_cast<uint64_t>(file);
    return 0;
}

int op_read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    return files_read(*open_file(fi), buf, size, offset);
}

int op_write(const char *, const char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    return files_write(*open_file(fi), buf, size, offset);
}

int op_flush(const char *, fuse_file_info *fi) { return -files_flush(*open_file(fi)); }

int op_fsync(const char *, int, fuse_file_info *fi) { return -files_flush(*open_file(fi)); }

int op_release(const char *, fuse_file_info *fi)
{
    files_release(open_file(fi));
    return 0;
}

int op_truncate(const char *path, off_t size, fuse_file_info *fi)
{
    OpenFile *file = open_file(fi);
    if (file == nullptr) file = files_writer(path);
    if (file != nullptr) return -files_truncate(*file, size);
    // Not open: open, cut and store at once.
    if (int err = files_open(path, size == 0 ? O_WRONLY | O_TRUNC : O_RDWR, file)) return -err;
    int err = files_truncate(*file, size);
    if (err == 0) err = files_flush(*file);
    files_release(file);
    return -err;
}

// A read-only file goes only after its flag is cleared, as unlink(2) allows.
int remove_file(const std::string &path, const std::string &device, const MountEntry &entry)
{
    if (entry.attrib & PDA_ATTR_READONLY)
        if (int err = request(pda_file_change_attributes(device.c_str(), PDA_ATTR_READONLY, 0))) return err;
    if (int err = request(pda_filedelete(device.c_str()))) return err;
    cache_remove(path);
    files_unlinked(path);
    return 0;
}

int op_unlink(const char *path)
{
    std::string device;
    MountEntry entry;
    if (int err = changeable(path, device)) return -err;
    if (int err = cache_lookup(path, entry)) return -err;
    if (entry.attrib & PDA_ATTR_DIRECTORY) return -EISDIR;
    return -remove_file(path, device, entry);
}

int op_mkdir(const char *path, mode_t)
{
    std::string device;
    if (int err = changeable(path, device)) return -err;
    if (int err = request(pda_dir_make(device.c_str()))) return -err;
    cache_put_new(path, PDA_ATTR_DIRECTORY);
    cache_empty_folder(path);
    return 0;
}

int remove_folder(const std::string &path, const std::string &device)
{
    if (int err = request(pda_dir_remove(device.c_str()))) return err;
    cache_remove(path);
    cache_forget(path);
    return 0;
}

int op_rmdir(const char *path)
{
    std::string device;
    MountEntry entry;
    if (int err = changeable(path, device)) return -err;
    if (int err = cache_lookup(path, entry)) return -err;
    if (!(entry.attrib & PDA_ATTR_DIRECTORY)) return -ENOTDIR;
    return -remove_folder(path, device);
}

int op_rename(const char *from, const char *to, unsigned int flags)
{
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    std::string old_device, new_device;
    if (int err = changeable(from, old_device)) return -err;
    if (int err = changeable(to, new_device)) return -err;
    if (from[1] != to[1]) return -EXDEV;   // drives are separate file systems
    MountEntry source, target;
    if (int err = cache_lookup(from, source)) return -err;
    bool folder = source.attrib & PDA_ATTR_DIRECTORY;
    if (std::string(to).compare(0, std::strlen(from) + 1, std::string(from) + "/") == 0) return -EINVAL;
    int err = cache_lookup(to, target);
    if (err != 0 && err != ENOENT) return -err;
    std::string to_parent, to_name, from_parent, from_name;
    names_split(to, to_parent, to_name);
    names_split(from, from_parent, from_name);
    // The device keeps one of two names that differ only in case: a rename
    // to such a name only changes the case.
    bool same = err == 0 && from_parent == to_parent && target.name == source.name;
    if (err == 0 && !same) {
        if (flags & RENAME_NOREPLACE) return -EEXIST;
        bool target_folder = target.attrib & PDA_ATTR_DIRECTORY;
        if (target_folder && !folder) return -EISDIR;
        if (!target_folder && folder) return -ENOTDIR;
        // The device renames only to a free name: the target goes first.
        err = target_folder ? remove_folder(to, new_device) : remove_file(to, new_device, target);
        if (err != 0) return -err;
    }
    if (int e = request(pda_filerename(old_device.c_str(), new_device.c_str()))) return -e;
    cache_remove(from);
    cache_put(to, source);
    if (folder) {
        cache_forget(from);
        cache_forget(to);
    }
    files_renamed(from, to);
    return 0;
}

int op_chmod(const char *path, mode_t mode, fuse_file_info *)
{
    if (is_fixed(path)) return 0;   // the drives have no flags of their own
    bool readonly = !(mode & S_IWUSR);
    if (files_defer_readonly(path, readonly)) return 0;
    std::string device;
    MountEntry entry;
    if (int err = changeable(path, device)) return -err;
    if (int err = cache_lookup(path, entry)) return -err;
    if (bool(entry.attrib & PDA_ATTR_READONLY) == readonly) return 0;
    uint32_t bit = PDA_ATTR_READONLY;
    if (int err = request(pda_file_change_attributes(device.c_str(), readonly ? 0 : bit, readonly ? bit : 0)))
        return -err;
    entry.attrib = readonly ? entry.attrib | bit : entry.attrib & ~bit;
    cache_put(path, entry);
    return 0;
}

// Owner and group are the mounting user's; only they can be "set".
int op_chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *)
{
    MountEntry entry;
    if (int err = cache_lookup(path, entry)) return -err;
    bool same_uid = uid == static_cast<uid_t>(-1) || uid == getuid();
    bool same_gid = gid == static_cast<gid_t>(-1) || gid == getgid();
    return same_uid && same_gid ? 0 : -EPERM;
}

int op_utimens(const char *path, const struct timespec tv[2], fuse_file_info *)
{
    if (is_fixed(path)) return 0;   // the drives have no time of their own
    if (tv != nullptr && tv[1].tv_nsec == UTIME_OMIT) return 0;
    time_t when = tv == nullptr || tv[1].tv_nsec == UTIME_NOW ? std::time(nullptr) : tv[1].tv_sec;
    int32_t mtime = device_time_from_pc(when);
    if (files_defer_time(path, mtime)) return 0;
    std::string device;
    MountEntry entry;
    if (int err = changeable(path, device)) return -err;
    if (int err = cache_lookup(path, entry)) return -err;
    if (int err = request(pda_file_change_timedate(device.c_str(), mtime))) return -err;
    entry.mtime = mtime;
    cache_put(path, entry);
    return 0;
}

int op_statfs(const char *path, struct statvfs *st)
{
    std::memset(st, 0, sizeof *st);
    st->f_namemax = 127;
    st->f_bsize = 128 * 1024;
    st->f_frsize = 1;
    if (std::strcmp(path, "/") == 0) return 0;   // the root holds no space of its own
    if (mount_link() != 0) return -EIO;
    char drive[3] = {path[1], ':', '\0'};
    pda_drivestatus status{};
    if (int err = request(pda_drive_query_status(drive, &status))) return -err;
    uint8_t unit = 0;
    pda_query_capability(9, &unit, sizeof unit);
    // Units 0 to 3: bytes, KiB, MiB and 2^40 bytes.
    st->f_frsize = 1ul << (unit == 3 ? 40 : 10 * unit);
    st->f_blocks = status.total_space < 0 ? 0 : static_cast<fsblkcnt_t>(status.total_space);
    st->f_bfree = st->f_bavail = status.free_space < 0 ? 0 : static_cast<fsblkcnt_t>(status.free_space);
    return 0;
}

// The flags as letters, in the order tavflags shows them.
std::string attrib_letters(int32_t attrib)
{
    std::string text;
    if (attrib & PDA_ATTR_READONLY) text += 'R';
    if (attrib & PDA_ATTR_HIDDEN) text += 'H';
    if (attrib & PDA_ATTR_MODIFIED) text += 'A';
    if (attrib & PDA_ATTR_SYSTEM) text += 'S';
    if (attrib & PDA_ATTR_DIRECTORY) text += 'D';
    return text;
}

int op_getxattr(const char *path, const char *name, char *value, size_t size)
{
    if (is_fixed(path) || std::strcmp(name, kAttribName) != 0) return -ENODATA;
    MountEntry entry;
    if (int err = cache_lookup(path, entry)) return -err;
    std::string text = attrib_letters(entry.attrib);
    if (size == 0) return static_cast<int>(text.size());
    if (size < text.size()) return -ERANGE;
    std::memcpy(value, text.data(), text.size());
    return static_cast<int>(text.size());
}

int op_setxattr(const char *path, const char *name, const char *value, size_t size, int flags)
{
    if (is_fixed(path) || std::strcmp(name, kAttribName) != 0) return -ENOTSUP;
    if (flags & XATTR_CREATE) return -EEXIST;   // every entry has its flags
    uint32_t wanted = 0;
    for (size_t i = 0; i < size; ++i) {
        switch (value[i]) {
        case 'R': case 'r': wanted |= PDA_ATTR_READONLY; break;
        case 'H': case 'h': wanted |= PDA_ATTR_HIDDEN; break;
        case 'A': case 'a': wanted |= PDA_ATTR_MODIFIED; break;
        case 'S': case 's': wanted |= PDA_ATTR_SYSTEM; break;
        case 'D': case 'd': case ' ': case '\0': case '\n': break;   // as shown; not settable
        default: return -EINVAL;
        }
    }
    std::string device;
    MountEntry entry;
    if (int err = changeable(path, device)) return -err;
    if (int err = cache_lookup(path, entry)) return -err;
    if (int err = request(pda_file_change_attributes(device.c_str(), kSettable & ~wanted, wanted))) return -err;
    entry.attrib = static_cast<int32_t>((entry.attrib & ~kSettable) | wanted);
    cache_put(path, entry);
    return 0;
}

int op_listxattr(const char *path, char *list, size_t size)
{
    if (is_fixed(path)) return 0;
    size_t length = std::strlen(kAttribName) + 1;
    if (size == 0) return static_cast<int>(length);
    if (size < length) return -ERANGE;
    std::memcpy(list, kAttribName, length);
    return static_cast<int>(length);
}

int op_removexattr(const char *path, const char *name)
{
    if (!is_fixed(path) && std::strcmp(name, kAttribName) == 0) return -EPERM;
    return -ENODATA;
}

void *op_init(fuse_conn_info *conn, fuse_config *cfg)
{
    cfg->use_ino = 0;
    cfg->hard_remove = 1;   // no hidden renames of open files: the device has no such thing
    cfg->entry_timeout = 1;
    cfg->attr_timeout = 1;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    return nullptr;
}

void op_destroy(void *) { files_release_all(); }

} // namespace

fuse_operations mount_operations()
{
    fuse_operations ops{};
    ops.getattr = op_getattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.create = op_create;
    ops.read = op_read;
    ops.write = op_write;
    ops.flush = op_flush;
    ops.fsync = op_fsync;
    ops.release = op_release;
    ops.truncate = op_truncate;
    ops.unlink = op_unlink;
    ops.mkdir = op_mkdir;
    ops.rmdir = op_rmdir;
    ops.rename = op_rename;
    ops.chmod = op_chmod;
    ops.chown = op_chown;
    ops.utimens = op_utimens;
    ops.statfs = op_statfs;
    ops.getxattr = op_getxattr;
    ops.setxattr = op_setxattr;
    ops.listxattr = op_listxattr;
    ops.removexattr = op_removexattr;
    ops.init = op_init;
    ops.destroy = op_destroy;
    return ops;
}
