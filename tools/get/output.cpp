#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include "syserr.h"
#include "tool.h"

namespace {

// May the name be written? 0 when it exists writable or does not exist yet,
// else the errno that refuses it.
int probe(const std::string &name) {
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : 0;   // a FIFO or device is opened later, once
    int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    FileDescriptor file(fd);
    if (fstat(fd, &st) != 0) return errno;
    // The owner's write bit is what makes a file read-only; root could open
    // it for writing regardless.
    return (st.st_mode & S_IWUSR) ? 0 : EACCES;
}

// The folder a name stands in: up to its last '/', "/" for the root, "."
// when it has none.
std::string directory_part(const std::string &name) {
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

}   // namespace

std::string target_name(const char *source, const char *dest, int &err) {
    const char *backslash = std::strrchr(source, '\\');
    const char *base = backslash ? backslash + 1 : source;
    std::string target = dest;
    struct stat st;
    err = 0;
    if (target.empty()) {
        err = ENOENT;
        return "";
    }
    if (target.back() == '/') {
        target += base;   // the folder shows up only when the file is created
    } else if (stat(dest, &st) == 0 && S_ISDIR(st.st_mode)) {
        target = target + "/" + base;
    } else {
        err = probe(target);
        if (err != 0) return "";
        std::string dir = directory_part(target);
        if (dir != "." && stat(dir.c_str(), &st) != 0) {
            err = errno;
            return "";
        }
        std::printf("directory: %s   exists\n", dir.c_str());
        return target;
    }
    err = probe(target);
    return err ? "" : target;
}

namespace {

// The file a target name leads to, its symbolic links followed (a link is
// written through, never replaced). A link that leads nowhere is refused, as
// cp refuses it: the file would be made wherever the link's owner chose.
// 0, or kDanglingLink.
constexpr int kDanglingLink = -1;

int write_path(const std::string &target, std::string &path) {
    if (char *real = realpath(target.c_str(), nullptr)) {
        path = real;
        std::free(real);
        return 0;
    }
    path = target;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kDanglingLink;
    return 0;
}

// A FIFO opened for writing waits for its reader, as a shell redirection
// does; Ctrl-C ends the wait.
int open_in_place(const std::string &path, bool fifo) {
    for (;;) {
        int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (!fifo || errno != ENXIO) return -1;
        if (tool_cancelled) {
            errno = EINTR;
            return -1;
        }
        const timespec pause{0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// 0, kDanglingLink, or the errno that keeps the target from being written.
int prepare(const std::string &target, Output &out) {
    if (int refused = write_path(target, out.path)) return refused;
    struct stat st;
    if (stat(out.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        out.file.fd = open_in_place(out.path, S_ISFIFO(st.st_mode));
        return out.file.fd < 0 ? errno : 0;
    }
    std::string temp = directory_part(out.path) + "/.tavget.XXXXXX";
    out.file.fd = mkostemp(temp.data(), O_CLOEXEC);
    if (out.file.fd < 0) return errno;
    out.temp = temp;
    return 0;
}

// Writes in pieces so that a cancel or a termination signal stops a long
// write soon.
int write_fully(int fd, const char *data, size_t size) {
    const size_t piece = size_t{1} << 20;
    size_t done = 0;
    while (done < size) {
        if (tool_cancelled) return EINTR;
        ssize_t put = write(fd, data + done, std::min(piece, size - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        done += static_cast<size_t>(put);
    }
    return 0;
}

// The new file takes the place of the old one with its owner and mode, or is
// made as any new file would be, with the device's read-only flag and time.
// True when it replaces a file.
bool give_status(const Output &out, const pda_finddata &entry) {
    struct stat old;
    mode_t mode;
    // The file replaced, as it stands now: a link swapped in for it during
    // the run lends no other file's owner or mode, which go to the new file
    // through its descriptor only.
    const bool replacing = lstat(out.path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing) {
        (void)!fchown(out.file.fd, old.st_uid, old.st_gid);
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (entry.attrib & PDA_ATTR_READONLY) mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    fchmod(out.file.fd, mode);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = pc_time_from_device(entry.mtime);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    futimens(out.file.fd, times);
    return replacing;
}

}   // namespace

uint32_t pc_failure(int err, const char *what) {
    uint32_t status = tav::sys_status_from_errno(err);
    std::fprintf(stderr, "ERROR SYS%04d: %s\n", static_cast<int>(status), what);
    return status;
}

uint32_t open_target(const char *source, const char *dest, Output &out) {
    int err = 0;
    std::string target = target_name(source, dest, err);
    if (err == 0) err = prepare(target, out);
    if (err == kDanglingLink) {
        const std::string what = "not writing through dangling symlink '" + tool_shown(target, 2) + "'";
        return pc_failure(EEXIST, what.c_str());
    }
    return err == 0 ? 0 : destination_refused(target.empty() ? dest : target, err);
}

uint32_t destination_refused(const std::string &path, int err) {
    const uint32_t status = pc_failure(err, "Could not open destination file");
    // Where hints are shown, which path and why.
    tool_hint("%s: %s", tool_shown(path, 2).c_str(), std::strerror(err));
    return status;
}

uint32_t store(Output &out, const char *data, const pda_finddata &entry) {
    int err = write_fully(out.file.fd, data, static_cast<size_t>(entry.size));
    // A file that is replaced must be on the disk before the rename, or a
    // crash could leave neither the old content nor the new. A new file puts
    // nothing at stake (the device keeps the original), and the sync would
    // cost a disk flush of the whole file.
    if (err == 0 && !out.temp.empty() && give_status(out, entry) && fsync(out.file.fd) != 0) err = errno;
    int fd = out.file.fd;
    out.file.fd = -1;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && tool_cancelled) err = EINTR;   // the target stays as it was
    if (err != 0) return pc_failure(err, "Could not write destination file");
    if (out.temp.empty()) return 0;
    if (rename(out.temp.c_str(), out.path.c_str()) != 0) return pc_failure(errno, "Could not replace destination file");
    out.temp.clear();
    return 0;
}
