// The file system operations of the mount on times, flags, owners and
// space. They return 0 or an errno, as everything in the mount does
// (guard.h).
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "cache.h"
#include "files.h"
#include "guard.h"
#include "linked.h"
#include "names.h"
#include "ops.h"
#include "pcfile.h"
#include "pda.h"
#include "walk.h"

namespace {

constexpr const char *kAttribName = "user.tavwire.attrib";
constexpr uint32_t kSettable = PDA_ATTR_READONLY | PDA_ATTR_HIDDEN | PDA_ATTR_SYSTEM | PDA_ATTR_MODIFIED;

// No path: a file unlinked while open, which nothing on the device stands
// for any more; what is set on it goes nowhere.
int op_chmod(const char *path, mode_t mode, fuse_file_info *) {
    // Unlinked or hidden, or the drives: no flags of their own.
    if (path == nullptr || ops_is_fixed(path) || ops_is_hidden(path)) return 0;
    bool readonly = !(mode & S_IWUSR);
    uint32_t bit = PDA_ATTR_READONLY;
    MountEntry entry;
    if (files_defer_readonly(path, readonly)) {
        if (cache_lookup(path, entry) == 0) {
            entry.attrib = readonly ? entry.attrib | bit : entry.attrib & ~bit;
            cache_put(path, entry);
        }
        return 0;
    }
    std::string device;
    if (int err = ops_changeable(path, device)) return err;
    if (int err = cache_lookup(path, entry)) return err;
    if (bool(entry.attrib & PDA_ATTR_READONLY) == readonly) return 0;
    if (int err = ops_request(
            [&] { return pda_file_change_attributes(device.c_str(), readonly ? 0 : bit, readonly ? bit : 0); }))
        return err;
    entry.attrib = readonly ? entry.attrib | bit : entry.attrib & ~bit;
    cache_put(path, entry);
    return 0;
}

// Owner and group are the mounting user's; only they can be "set".
int op_chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *) {
    MountEntry entry;
    if (path != nullptr && !ops_is_hidden(path))
        if (int err = cache_lookup(path, entry)) return err;
    bool same_uid = uid == static_cast<uid_t>(-1) || uid == getuid();
    bool same_gid = gid == static_cast<gid_t>(-1) || gid == getgid();
    return same_uid && same_gid ? 0 : EPERM;
}

int op_utimens(const char *path, const struct timespec tv[2], fuse_file_info *) {
    // Unlinked or hidden, or the drives: no time of their own.
    if (path == nullptr || ops_is_fixed(path) || ops_is_hidden(path)) return 0;
    if (tv != nullptr && tv[1].tv_nsec == UTIME_OMIT) return 0;
    time_t when = tv == nullptr || tv[1].tv_nsec == UTIME_NOW ? std::time(nullptr) : tv[1].tv_sec;
    // The device counts signed 32-bit seconds: a time beyond them is refused,
    // not changed into another one.
    long long local = static_cast<long long>(when) - timezone;
    if (local < INT_MIN || local > INT_MAX) return EINVAL;
    int32_t mtime = device_time_from_pc(when);
    MountEntry entry;
    if (files_defer_time(path, mtime)) {
        if (cache_lookup(path, entry) == 0) {
            entry.mtime = mtime;
            cache_put(path, entry);
        }
        return 0;
    }
    std::string device;
    if (int err = ops_changeable(path, device)) return err;
    if (int err = cache_lookup(path, entry)) return err;
    if (entry.mtime == mtime) return 0;   // the time the device gave it already
    if (int err = ops_request([&] { return pda_file_change_timedate(device.c_str(), mtime); })) return err;
    entry.mtime = mtime;
    cache_put(path, entry);
    return 0;
}

int op_statfs(const char *path, struct statvfs *st) {
    std::memset(st, 0, sizeof *st);
    st->f_namemax = kToolLongestName;
    st->f_bsize = 128 * 1024;
    st->f_frsize = 1;
    if (std::strcmp(path, "/") == 0) return 0;   // the root holds no space of its own
    char drive[3] = {path[1], ':', '\0'};
    pda_drivestatus status{};
    if (int err = ops_request([&] { return pda_drive_query_status(drive, &status); })) return err;
    uint8_t unit = 0;
    pda_query_capability(PDA_CAP_SIZEUNIT, &unit, sizeof unit);
    // Units 0 to 3: bytes, KiB, MiB and 2^40 bytes.
    st->f_frsize = 1ul << (unit == 3 ? 40 : 10 * unit);
    st->f_blocks = status.total_space < 0 ? 0 : static_cast<fsblkcnt_t>(status.total_space);
    st->f_bfree = st->f_bavail = status.free_space < 0 ? 0 : static_cast<fsblkcnt_t>(status.free_space);
    return 0;
}

// The flags as letters, in the order tavflags shows them; D shows a folder
// and is no flag.
std::string attrib_letters(int32_t attrib) {
    std::string text;
    if (attrib & PDA_ATTR_READONLY) text += 'R';
    if (attrib & PDA_ATTR_HIDDEN) text += 'H';
    if (attrib & PDA_ATTR_MODIFIED) text += 'A';
    if (attrib & PDA_ATTR_SYSTEM) text += 'S';
    if (attrib & PDA_ATTR_DIRECTORY) text += 'D';
    return text;
}

int op_getxattr(ssize_t &done, const char *path, const char *name, char *value, size_t size) {
    if (ops_is_fixed(path) || ops_is_hidden(path) || std::strcmp(name, kAttribName) != 0) return ENODATA;
    MountEntry entry;
    if (int err = cache_lookup(path, entry)) return err;
    std::string text = attrib_letters(entry.attrib);
    done = static_cast<ssize_t>(text.size());
    if (size == 0) return 0;
    if (size < text.size()) return ERANGE;
    std::memcpy(value, text.data(), text.size());
    return 0;
}

int op_setxattr(const char *path, const char *name, const char *value, size_t size, int flags) {
    if (ops_is_fixed(path) || std::strcmp(name, kAttribName) != 0) return ENOTSUP;
    if (flags & XATTR_CREATE) return EEXIST;   // every entry has its flags
    uint32_t wanted = 0;
    for (size_t i = 0; i < size; ++i) {
        switch (value[i]) {
        case 'R':
        case 'r': wanted |= PDA_ATTR_READONLY; break;
        case 'H':
        case 'h': wanted |= PDA_ATTR_HIDDEN; break;
        case 'A':
        case 'a': wanted |= PDA_ATTR_MODIFIED; break;
        case 'S':
        case 's': wanted |= PDA_ATTR_SYSTEM; break;
        case 'D':
        case 'd':
        case ' ':
        case '\0':
        case '\n': break;   // as shown; not settable
        default: return EINVAL;
        }
    }
    std::string device;
    MountEntry entry;
    if (int err = ops_changeable(path, device)) return err;
    if (int err = cache_lookup(path, entry)) return err;
    if (int err = ops_request([&] { return pda_file_change_attributes(device.c_str(), kSettable & ~wanted, wanted); }))
        return err;
    entry.attrib = static_cast<int32_t>((entry.attrib & ~kSettable) | wanted);
    cache_put(path, entry);
    return 0;
}

// Listed only where a flag that the file's mode cannot show is set (hidden,
// system): a copy out of the mount (cp -a, rsync -X) then carries no
// attribute onto the PC files that need none. The archive flag, which every
// copied file has, does not count; read-only is the mode's write bits.
int op_listxattr(ssize_t &done, const char *path, char *list, size_t size) {
    if (ops_is_fixed(path) || ops_is_hidden(path)) return 0;
    MountEntry entry;
    if (int err = cache_lookup(path, entry)) return err;
    if (!(entry.attrib & (PDA_ATTR_HIDDEN | PDA_ATTR_SYSTEM))) return 0;
    size_t length = std::strlen(kAttribName) + 1;
    done = static_cast<ssize_t>(length);
    if (size == 0) return 0;
    if (size < length) return ERANGE;
    std::memcpy(list, kAttribName, length);
    return 0;
}

int op_removexattr(const char *path, const char *name) {
    if (!ops_is_fixed(path) && std::strcmp(name, kAttribName) == 0) return EPERM;
    return ENODATA;
}

}   // namespace

bool ops_is_fixed(const std::string &path) { return path == "/" || path.find('/', 1) == std::string::npos; }

bool ops_is_hidden(const std::string &path) {
    static const std::string prefix = "/.fuse_hidden";
    const size_t at = path.rfind('/');
    return at != std::string::npos && path.size() == at + prefix.size() + 16 &&
           path.compare(at, prefix.size(), prefix) == 0 &&
           path.find_first_not_of("0123456789abcdef", at + prefix.size()) == std::string::npos;
}

void ops_fill_stat(const MountEntry &e, time_t time, struct stat *st) {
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
    st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = time;
}

int ops_changeable(const std::string &path, std::string &device) {
    if (ops_is_fixed(path)) return EACCES;
    return names_device_path(path, device);
}

int ops_request(const std::function<uint32_t()> &call, uint32_t done_if_repeated) {
    return mount_errno(mount_request(call, done_if_repeated));
}

void ops_attribute_operations(fuse_operations &ops) {
    ops.chmod = guarded<op_chmod>;
    ops.chown = guarded<op_chown>;
    ops.utimens = guarded<op_utimens>;
    ops.statfs = guarded<op_statfs>;
    ops.getxattr = counted<op_getxattr>;
    ops.setxattr = guarded<op_setxattr>;
    ops.listxattr = counted<op_listxattr>;
    ops.removexattr = guarded<op_removexattr>;
}
