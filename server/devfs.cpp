/*
 * Carries out a device's file requests on folders of the host. A request's text is resolved
 * through fsmap to a host entry, checked against the device's own rules, turned into host calls
 * and answered with a Reply. Two things are kept in Device between requests: attribute bits the
 * host cannot hold, by host path, and open files, by handle text. A chunk request needs a handle
 * from devfs_open and carries no offset, as the position lives in the handle until devfs_close.
 * Deleting or renaming an entry must take its kept bits along, and both are refused while the file
 * is open.
 */
#include "devfs.h"

#include "errors.h"
#include "fsmap.h"
#include "handlers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

// For a file, the read-only bit is read from the host's mode; for a folder it is kept in
// dev.flags, like hidden, system and modified. The directory bit comes from the host for both.
enum : uint16_t {
    ATTR_READONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_DIRECTORY = 0x10,
    ATTR_MODIFIED = 0x20,
};

// Sizes and times travel in 32 bits: a value out of range is held at the limit instead of
// wrapping, so a file of 3 GiB shows as 2147483647 bytes.
int32_t clamp32(long long v) { return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)); }

// Device times are wall-clock seconds. With utc_offset 3600, host time 1000 becomes 4600; without
// a set offset, the host zone's offset at that very moment is used, summer time included.
long long device_time(const Device &dev, time_t host) {
    if (dev.opts.utc_offset_set) return host + dev.opts.utc_offset;
    tm local;
    localtime_r(&host, &local);
    return host + local.tm_gmtoff;
}

// The inverse of device_time. Without a set offset the seconds are split as if they were UTC,
// which gives the wall clock's fields, and mktime reads those fields in the host's zone.
time_t host_time(const Device &dev, long long device) {
    if (dev.opts.utc_offset_set) return static_cast<time_t>(device - dev.opts.utc_offset);
    time_t t = static_cast<time_t>(device);
    tm wall;
    gmtime_r(&t, &wall);
    // -1 lets mktime find out whether summer time applies on that date; gmtime_r has set it to 0.
    wall.tm_isdst = -1;
    return mktime(&wall);
}

uint16_t attributes_of(const Device &dev, const std::string &host_path, const struct stat &st) {
    uint16_t attr = 0;
    auto it = dev.flags.find(host_path);
    if (it != dev.flags.end()) attr = it->second;
    // A file's kept read-only bit is overruled by the owner's write permission, so a chmod made on
    // the host shows at once. A folder keeps the bit from dev.flags.
    if (S_ISDIR(st.st_mode)) attr |= ATTR_DIRECTORY;
    else attr = static_cast<uint16_t>((attr & ~ATTR_READONLY) | (st.st_mode & S_IWUSR ? 0 : ATTR_READONLY));
    return attr;
}

// Layout: 2 bytes of attributes, 4 of size, 4 of time, 1 of name length, then the name, so 11
// bytes and the name. The caller must keep the name short enough for its one length byte; both
// callers stop at 127.
std::string entry_record(const Device &dev, const std::string &host_path, const struct stat &st,
                         const std::string &device_name) {
    std::string r;
    put_le(r, attributes_of(dev, host_path, st), 2);
    put_le(r, static_cast<uint32_t>(S_ISDIR(st.st_mode) ? 0 : clamp32(st.st_size)), 4);
    put_le(r, static_cast<uint32_t>(clamp32(device_time(dev, st.st_mtime))), 4);
    put_le(r, device_name.size(), 1);
    return r + device_name;
}

// Moves or drops the kept attribute bits of an entry and everything below it.
void move_flags(Device &dev, const std::string &from, const std::string &to) {
    // Gathered apart and inserted after the loop: a new key may sort behind the iterator and would
    // be met again, without end when `to` equals `from`.
    std::map<std::string, uint16_t> moved;
    for (auto it = dev.flags.begin(); it != dev.flags.end();) {
        const std::string &key = it->first;
        // The separator test keeps a sibling out: with `from` as /a/b, /a/b/c matches and /a/bc
        // does not.
        if (key == from ||
            (key.size() > from.size() && key.compare(0, from.size(), from) == 0 && key[from.size()] == '/')) {
            // An empty `to` means the entry is gone, and its bits are dropped.
            if (!to.empty()) moved[to + key.substr(from.size())] = it->second;
            it = dev.flags.erase(it);
        } else {
            ++it;
        }
    }
    dev.flags.insert(moved.begin(), moved.end());
}

// A path without kept bits gets an entry here, starting from 0.
void mark_modified(Device &dev, const std::string &host_path) { dev.flags[host_path] |= ATTR_MODIFIED; }

// Compares resolved host paths, so it finds the file however the request that opened it spelled
// the name.
bool open_on(const Device &dev, const std::string &host_path) {
    for (const auto &[text, h] : dev.handles)
        if (h.host_path == host_path) return true;
    return false;
}

// Resolves a device path text, a trailing separator ignored.
int32_t resolve(Device &dev, const std::string &text, HostEntry &entry) {
    DevPath path;
    if (int32_t e = devpath_parse(text, path)) return e;
    // Only one empty part is taken off, the one a trailing separator leaves; devfs_list does not
    // come through here, as it needs that part as its pattern.
    if (!path.parts.empty() && path.parts.back().empty()) path.parts.pop_back();
    return fsmap_resolve(dev, path, -1, entry);
}

int32_t resolve_existing(Device &dev, const std::string &text, HostEntry &entry) {
    int32_t e = resolve(dev, text, entry);
    // resolve succeeds for a name that does not exist yet, which creating requests need; here that
    // becomes an error.
    return e ? e : entry.exists ? 0 : DEV_ERR_NOFILE;
}

// The target of a rename or copy: a full device path, or a path relative to
// the source's folder.
int32_t resolve_target(Device &dev, const std::string &text, const std::string &source_text, HostEntry &entry) {
    if (text.size() >= 2 && text[1] == ':') {
        // A move or copy across drives is refused. If a text does not parse, the comparison is
        // skipped and resolve reports the target's error.
        DevPath a, b;
        if (devpath_parse(source_text, a) == 0 && devpath_parse(text, b) == 0 && a.drive != b.drive)
            return DEV_ERR_ACCESS;
        return resolve(dev, text, entry);
    }
    size_t cut = source_text.find_last_of("\\/");
    // "A:\DIR\X.TXT" with target "Y.TXT" gives "A:\DIR\Y.TXT"; a source without a separator,
    // "A:X.TXT", leaves its first two characters and gives "A:Y.TXT".
    std::string beside = cut == std::string::npos ? source_text.substr(0, 2) : source_text.substr(0, cut + 1);
    return resolve(dev, beside + text, entry);
}

// Cuts at the first separator, so the right part may hold more of them, as a file name with commas
// does. Without one, both outputs stay untouched.
bool split_at(const std::string &text, char sep, std::string &left, std::string &right) {
    size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    left = text.substr(0, at);
    right = text.substr(at + 1);
    return true;
}

// "SOURCE>TARGET": the existing source and the target, which may be new.
int32_t resolve_pair(Device &dev, const std::string &text, HostEntry &from, HostEntry &to, std::string &to_text) {
    std::string from_text;
    if (!split_at(text, '>', from_text, to_text)) return DEV_ERR_REQUEST;
    if (int32_t e = resolve_existing(dev, from_text, from)) return e;
    return resolve_target(dev, to_text, from_text, to);
}

// Must come right after the failed call: a close or closedir in between may change errno.
Reply errno_reply() { return reply_error(dev_error_from_errno(errno)); }

// On a failed read or write it returns false with errno telling why, so the caller must save errno
// before closing anything.
bool copy_contents(int in, int out) {
    char buf[65536];
    for (;;) {
        ssize_t got = read(in, buf, sizeof buf);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take less than it was given; the rest is offered again from `done`.
        for (ssize_t done = 0; done < got;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

}   // namespace

// The handle counter is left alone, so a handle text from before does not come to name a file
// opened later.
void device_close_handles(Device &dev) {
    for (auto &[text, h] : dev.handles) close(h.fd);
    dev.handles.clear();
}

Reply devfs_drive_list(Device &dev) {
    std::string list;
    // With folders for A and C the answer is "A:C:".
    for (char d = 'A'; d <= 'Z'; ++d)
        if (!drive_folder(dev, d).empty()) (list += d) += ':';
    return reply_payload(std::move(list));
}

Reply devfs_drive_status(Device &dev, const std::string &text) {
    // Accepts "A", "A:" and "A:\", in either case; the length is tested first, so an empty text
    // never reaches text[0].
    bool ok =
        (text.size() == 1 || (text.size() >= 2 && text[1] == ':' && (text.size() == 2 || text.substr(2) == "\\"))) &&
        isalpha(static_cast<unsigned char>(text[0]));
    char drive = ok ? static_cast<char>(toupper(static_cast<unsigned char>(text[0]))) : 0;
    std::string folder = ok ? drive_folder(dev, drive) : "";
    if (folder.empty()) return reply_error(DEV_ERR_NODIR);
    struct statvfs vfs;
    if (statvfs(folder.c_str(), &vfs) != 0) return errno_reply();
    int shift = dev.opts.size_unit == 3 ? 40 : 10 * dev.opts.size_unit;
    auto in_unit = [&](unsigned long long blocks) {
        unsigned long long bytes = blocks * vfs.f_frsize;
        // 5 GiB in unit 1 is 5242880; in unit 0 it would not fit and is held at 2147483647.
        return static_cast<uint32_t>(std::min<unsigned long long>(bytes >> shift, INT32_MAX));
    };
    auto label = dev.opts.labels.find(drive);
    std::string name = label != dev.opts.labels.end() ? label->second : std::string("TAV-") + drive;
    std::string p;
    put_le(p, in_unit(vfs.f_blocks), 4);
    // f_bavail leaves out the blocks reserved for root, so this is what an ordinary process can
    // still write.
    put_le(p, in_unit(vfs.f_bavail), 4);
    put_le(p, name.size(), 1);
    return reply_payload(p + name);
}

Reply devfs_list(Device &dev, const std::string &text) {
    DevPath path;
    if (int32_t e = devpath_parse(text, path)) return reply_error(e);
    std::string pattern = path.parts.empty() ? "" : path.parts.back();
    HostEntry dir;
    // The last part is the pattern and is not resolved: "A:\DIR\*.TXT" resolves DIR alone. A bare
    // drive has no parts and resolves its root.
    int32_t e = fsmap_resolve(dev, path, path.parts.empty() ? 0 : static_cast<long>(path.parts.size()) - 1, dir);
    if (e == 0 && (!dir.exists || !S_ISDIR(dir.st.st_mode))) e = DEV_ERR_NODIR;
    if (e) return reply_error(e);
    std::string host_pattern;
    if (!names_to_host(dev.names, pattern, host_pattern)) return reply_error(DEV_ERR_NAME);
    // The pattern is folded just as each name is before the two are matched. An empty pattern,
    // from a bare drive or a trailing separator, lists everything.
    std::u32string folded = names_fold(host_pattern.empty() ? "*" : host_pattern);

    DIR *d = opendir(dir.path.c_str());
    if (!d) return errno_reply();
    std::vector<std::string> names;
    while (dirent *ent = readdir(d)) {
        std::string name = ent->d_name;
        if (name != "." && name != ".." && names_match(folded, names_fold(name))) names.push_back(name);
    }
    // readdir promises no order; sorting makes the same folder list the same way each time.
    std::sort(names.begin(), names.end());

    std::string drive_root = drive_folder(dev, path.drive);
    char resolved[PATH_MAX];
    if (!realpath(drive_root.c_str(), resolved)) {
        // The reply is built before closedir, which may overwrite errno.
        Reply failed = errno_reply();
        closedir(d);
        return failed;
    }
    Reply r = reply_ack();
    for (const std::string &name : names) {
        std::string host_path = dir.path + "/" + name;
        std::string device_name;
        struct stat st;
        // Entries the device cannot name or reach are not shown.
        if (!fsmap_visible(resolved, dirfd(d), name, host_path, st) || !names_to_device(dev.names, name, device_name) ||
            device_name.size() > 127)
            continue;
        std::string record = entry_record(dev, host_path, st, device_name);
        // One length byte is enough: a name of at most 127 bytes makes a record of at most 138.
        r.stream += static_cast<char>(record.size());
        r.stream += record;
    }
    // Closed only now, as fsmap_visible was given the folder's descriptor in the loop.
    closedir(d);
    // A zero length ends the listing; it cannot be mistaken for a record, which has at least 11
    // bytes.
    r.stream += '\0';
    return r;
}

Reply devfs_entry(Device &dev, const std::string &text) {
    if (text.size() > 127) return reply_error(DEV_ERR_NAME);
    HostEntry entry;
    if (int32_t e = resolve_existing(dev, text, entry)) return reply_error(e);
    // The record carries the path text as it was asked for, not the bare name as in a listing;
    // hence the limit on the text's length above.
    return reply_payload(entry_record(dev, entry.path, entry.st, text));
}

Reply devfs_mkdir(Device &dev, const std::string &text) {
    HostEntry entry;
    if (int32_t e = resolve(dev, text, entry)) return reply_error(e);
    if (entry.exists) return reply_error(DEV_ERR_EXISTS);
    if (int32_t e = fsmap_check_new_name(dev, entry.name)) return reply_error(e);
    if (mkdir(entry.path.c_str(), 0777) != 0) return errno_reply();
    return reply_ack();
}

Reply devfs_rmdir(Device &dev, const std::string &text) {
    HostEntry entry;
    int32_t e = resolve_existing(dev, text, entry);
    // A missing entry and a plain file both answer that there is no such folder.
    if (e == DEV_ERR_NOFILE || (e == 0 && !S_ISDIR(entry.st.st_mode))) e = DEV_ERR_NODIR;
    // An empty name is the drive's root, which must stay. The read-only bit of a folder exists
    // only in dev.flags, so the host would not refuse by itself.
    if (e == 0 && (entry.name.empty() || (attributes_of(dev, entry.path, entry.st) & ATTR_READONLY)))
        e = DEV_ERR_ACCESS;
    if (e) return reply_error(e);
    // POSIX lets rmdir report a folder that is not empty as EEXIST as well as ENOTEMPTY, so EEXIST
    // has its own meaning here.
    if (rmdir(entry.path.c_str()) != 0)
        return reply_error(errno == EEXIST ? DEV_ERR_NOTEMPTY : dev_error_from_errno(errno));
    // Otherwise a folder made later under this name would inherit the bits.
    move_flags(dev, entry.path, "");
    return reply_ack();
}

Reply devfs_attributes(Device &dev, const std::string &text) {
    std::string items, name;
    // Items are three characters each: "RO+HI-,A:\X.TXT" sets read-only and clears hidden. No
    // items at all is accepted and changes nothing.
    if (!split_at(text, ',', items, name) || items.size() % 3) return reply_error(DEV_ERR_REQUEST);
    uint16_t set = 0, clear = 0;
    for (size_t i = 0; i < items.size(); i += 3) {
        std::string item = items.substr(i, 2);
        uint16_t bit = item == "RO"   ? ATTR_READONLY
                       : item == "HI" ? ATTR_HIDDEN
                       : item == "SY" ? ATTR_SYSTEM
                       : item == "MO" ? ATTR_MODIFIED
                                      : 0;
        char sign = items[i + 2];
        // One unknown item refuses the whole request, before anything has been changed.
        if (!bit || (sign != '+' && sign != '-')) return reply_error(DEV_ERR_REQUEST);
        (sign == '+' ? set : clear) |= bit;
    }
    HostEntry entry;
    if (int32_t e = resolve_existing(dev, name, entry)) return reply_error(e);
    if (entry.name.empty()) return reply_error(DEV_ERR_ACCESS);
    // Clear first, so that a bit named in both groups ends up set.
    uint16_t attr = static_cast<uint16_t>((attributes_of(dev, entry.path, entry.st) & ~clear) | set);
    uint16_t kept = attr & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_MODIFIED);
    if (S_ISDIR(entry.st.st_mode)) {
        // A folder's host mode is left alone: without write permission the host would refuse new
        // files inside it.
        kept |= attr & ATTR_READONLY;
    } else {
        mode_t mode = entry.st.st_mode & 07777;
        // Read-only takes the write permission from everyone, 0664 becoming 0444; clearing it
        // gives it back to the owner alone, 0444 becoming 0644.
        mode = attr & ATTR_READONLY ? mode & ~static_cast<mode_t>(0222) : mode | S_IWUSR;
        // The mode goes first: if chmod fails, the kept bits are still the old ones.
        if (mode != (entry.st.st_mode & 07777) && chmod(entry.path.c_str(), mode) != 0) return errno_reply();
    }
    // An entry with no bits left is erased, as a missing key already reads as 0.
    if (kept) dev.flags[entry.path] = kept;
    else dev.flags.erase(entry.path);
    return reply_ack();
}

Reply devfs_time(Device &dev, const std::string &text) {
    std::string number, name;
    long long t;
    if (!split_at(text, ',', number, name) || !parse_decimal(number, t) || t < INT32_MIN || t > INT32_MAX)
        return reply_error(DEV_ERR_REQUEST);
    HostEntry entry;
    if (int32_t e = resolve_existing(dev, name, entry)) return reply_error(e);
    timespec times[2];
    // The access time stays as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = host_time(dev, t);
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, entry.path.c_str(), times, 0) != 0) return errno_reply();
    return reply_ack();
}

Reply devfs_delete(Device &dev, const std::string &text) {
    HostEntry entry;
    if (int32_t e = resolve_existing(dev, text, entry)) return reply_error(e);
    // The host's unlink asks for permission on the folder, not on the file, so a read-only file
    // has to be refused here.
    if (S_ISDIR(entry.st.st_mode) || !(entry.st.st_mode & S_IWUSR) || open_on(dev, entry.path))
        return reply_error(DEV_ERR_ACCESS);
    if (unlink(entry.path.c_str()) != 0) return errno_reply();
    move_flags(dev, entry.path, "");
    return reply_ack();
}

Reply devfs_rename(Device &dev, const std::string &text) {
    std::string to_text;
    HostEntry from, to;
    if (int32_t e = resolve_pair(dev, text, from, to, to_text)) return reply_error(e);
    if (from.name.empty() || open_on(dev, from.path)) return reply_error(DEV_ERR_ACCESS);
    std::string target = to.path;
    if (to.exists) {
        // Both texts leading to the same host path means the name was found under its present
        // spelling; any other existing target is refused, since rename(2) would silently replace
        // it.
        if (to.path != from.path) return reply_error(DEV_ERR_EXISTS);
        // Only the case changes: the new name is taken as it was sent.
        size_t cut = to_text.find_last_of(":\\/");
        if (!names_to_host(dev.names, to_text.substr(cut == std::string::npos ? 0 : cut + 1), to.name))
            return reply_error(DEV_ERR_NAME);
        // For "A:\Foo.txt>FOO.TXT" the resolved path still says Foo.txt, so the target is put
        // together from the folder and the name sent.
        target = to.parent + "/" + to.name;
    }
    if (int32_t e = fsmap_check_new_name(dev, to.name)) return reply_error(e);
    if (rename(from.path.c_str(), target.c_str()) != 0) return errno_reply();
    // For a folder this also moves the bits of everything below it.
    move_flags(dev, from.path, target);
    return reply_ack();
}

Reply devfs_copy(Device &dev, const std::string &text) {
    std::string to_text;
    HostEntry from, to;
    if (int32_t e = resolve_pair(dev, text, from, to, to_text)) return reply_error(e);
    if (!S_ISREG(from.st.st_mode)) return reply_error(DEV_ERR_ACCESS);
    if (to.exists) return reply_error(DEV_ERR_EXISTS);
    if (int32_t e = fsmap_check_new_name(dev, to.name)) return reply_error(e);
    int in = open(from.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno_reply();
    // O_EXCL refuses a file that has appeared since the check above, so it is neither overwritten
    // nor removed by the clean-up below.
    int out = open(to.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        int err = errno;
        close(in);
        return reply_error(dev_error_from_errno(err));
    }
    bool ok = copy_contents(in, out);
    // Saved before the closes, which may change it.
    int err = errno;
    close(in);
    // close can report a write error that came late, so a copy counts as good only after it. It
    // stands first in the condition because `out` must be closed in either case.
    if (close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(to.path.c_str());   // no half copy stays behind
        return reply_error(dev_error_from_errno(err));
    }
    // The copy starts with the modified bit alone; the source's hidden and system bits are not
    // taken over.
    mark_modified(dev, to.path);
    return reply_ack();
}

Reply devfs_open(Device &dev, const std::string &text) {
    std::string mode, name;
    // "rs" opens an existing file for reading; "od" opens for writing, creating the file if
    // needed.
    if (!split_at(text, ',', mode, name) || (mode != "rs" && mode != "od")) return reply_error(DEV_ERR_REQUEST);
    HostEntry entry;
    if (int32_t e = resolve(dev, name, entry)) return reply_error(e);
    bool writing = mode == "od";
    if (!writing && !entry.exists) return reply_error(DEV_ERR_NOFILE);
    if (entry.exists && (!S_ISREG(entry.st.st_mode) || (writing && !(entry.st.st_mode & S_IWUSR))))
        return reply_error(DEV_ERR_ACCESS);
    if (!entry.exists)
        if (int32_t e = fsmap_check_new_name(dev, entry.name)) return reply_error(e);
    // Opening for writing empties an existing file at once, before any chunk arrives.
    int fd = writing ? open(entry.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                     : open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_reply();
    // Appended, not "H" + to_string(): GCC 12 warns wrongly (-Wrestrict) on that at -O3.
    std::string handle = "H";
    // The number only goes up, so the text of a closed handle is not given out again.
    handle += std::to_string(dev.next_handle++);
    dev.handles[handle] = Handle{fd, writing, 0, entry.path};
    // Marked already here, as the file was created or emptied even if no write follows.
    if (writing) mark_modified(dev, entry.path);
    return reply_payload(handle);
}

Reply devfs_close(Device &dev, const std::string &text) {
    auto it = dev.handles.find(text);
    if (it == dev.handles.end()) return reply_error(DEV_ERR_HANDLE);
    int rc = close(it->second.fd);
    // The handle goes whatever close returned: Linux releases the descriptor even when close
    // reports an error, and a second close could hit another file.
    dev.handles.erase(it);
    return rc == 0 ? reply_ack() : errno_reply();
}

namespace {

// "H1:512" -> the handle's record and the count; 0 or an error number.
int32_t chunk_request(Device &dev, const std::string &text, Handle *&handle, size_t &count) {
    size_t colon = text.rfind(':');
    long long n;
    // 65535 is the largest count two bytes can hold. A count of 0 is accepted.
    if (colon == std::string::npos || !parse_decimal(text.substr(colon + 1), n) || n < 0 || n > 65535)
        return DEV_ERR_REQUEST;
    auto it = dev.handles.find(text.substr(0, colon));
    if (it == dev.handles.end()) return DEV_ERR_HANDLE;
    // Points into dev.handles, so it holds only while that entry is there and must not outlive the
    // request.
    handle = &it->second;
    count = static_cast<size_t>(n);
    return 0;
}

}   // namespace

Reply devfs_read(Device &dev, const std::string &text) {
    Handle *h;
    size_t n;
    if (int32_t e = chunk_request(dev, text, h, n)) return reply_error(e);
    if (h->writing) return reply_error(DEV_ERR_ACCESS);
    std::string data(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(h->fd, data.data() + got, n - got, h->pos + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno_reply();
        // A file of 700 bytes read 512 at a time gives 512, then 188, then 0 bytes; the empty
        // answer is not an error.
        if (r == 0) break;   // end of file: the bytes that are there
        got += static_cast<size_t>(r);
    }
    data.resize(got);
    // Moved only once the whole chunk is read, so after an error the next read starts at the same
    // place.
    h->pos += static_cast<int64_t>(got);
    return reply_payload(std::move(data), 2);
}

Reply devfs_write(Device &dev, const std::string &payload) {
    if (payload.empty()) return reply_error(DEV_ERR_REQUEST);
    // Read as unsigned, since a plain char may be negative from 128 on.
    size_t length = static_cast<unsigned char>(payload[0]);
    if (payload.size() < 1 + length) return reply_error(DEV_ERR_REQUEST);
    Handle *h;
    size_t n;
    if (int32_t e = chunk_request(dev, payload.substr(1, length), h, n)) return reply_error(e);
    // The sizes must agree exactly: for "H1:512" that is 1 + 6 + 512 = 519 bytes. A payload cut
    // short or too long is refused before any byte is written.
    if (payload.size() != 1 + length + n) return reply_error(DEV_ERR_REQUEST);
    if (!h->writing) return reply_error(DEV_ERR_ACCESS);
    const char *data = payload.data() + 1 + length;
    for (size_t done = 0; done < n;) {
        ssize_t w = pwrite(h->fd, data + done, n - done, h->pos + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return errno_reply();
        done += static_cast<size_t>(w);
    }
    // After a failed write the position stays at the chunk's start, though part of the chunk may
    // already be in the file.
    h->pos += static_cast<int64_t>(n);
    // Set again on each write, as an attribute request may have cleared the bit since the file was
    // opened.
    mark_modified(dev, h->host_path);
    return reply_ack();
}
