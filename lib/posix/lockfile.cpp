// UUCP-style lock files of serial ports.
#include "lockfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "check.h"
#include "lockname.h"

namespace {

// The path of the file this process wrote; empty when it wrote none. A fixed
// buffer, so that the release needs no allocation in a signal handler.
char g_own[PATH_MAX];
volatile sig_atomic_t g_own_set = 0;

bool alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool held_by_other(const std::string &path) {
    const pid_t pid = tav::lock_read_pid(path.c_str());
    return pid != getpid() && alive(pid);
}

// Creates the file under its final name in one step: a new file with the
// whole text, then a hard link. Returns 0, or the errno of the failed step
// (EEXIST when a lock file is there).
int create_lock(const std::string &dir, const std::string &path) {
    std::string temp = dir + "/LTMP.XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    char text[16];
    const int len = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    int err = 0;
    if (fchmod(fd, 0644) != 0 || write(fd, text, static_cast<size_t>(len)) != len) err = errno ? errno : EIO;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && link(temp.c_str(), path.c_str()) != 0) err = errno;
    unlink(temp.c_str());
    return err;
}

}   // namespace

bool lockfile_held_by_other(const std::string &device_path) {
    for (const std::string &dir : tav::lock_dirs())
        for (const std::string &name : tav::lock_device_names(device_path))
            if (held_by_other(dir + "/LCK.." + name)) return true;
    return false;
}

bool lockfile_take(const std::string &device_path) {
    if (lockfile_held_by_other(device_path)) return false;
    const std::vector<std::string> names = tav::lock_device_names(device_path);
    if (names.empty()) return true;
    for (const std::string &dir : tav::lock_dirs()) {
        const std::string path = dir + "/LCK.." + names.front();
        if (path.size() >= sizeof g_own) continue;
        int err = create_lock(dir, path);
        if (err == EEXIST) {
            // Stale (its process is gone) or our own: replace it, once.
            if (held_by_other(path)) return false;
            unlink(path.c_str());
            err = create_lock(dir, path);
            if (err == EEXIST) return !held_by_other(path);
        }
        if (err != 0) continue;   // this folder does not let us write; try the next
        memcpy(g_own, path.c_str(), path.size() + 1);
        g_own_set = 1;
        static bool registered = false;
        if (!registered) registered = atexit(lockfile_release) == 0;
        check_at_failure(lockfile_release);
        return true;
    }
    return true;
}

void lockfile_release() {
    if (!g_own_set) return;
    g_own_set = 0;
    if (tav::lock_read_pid(g_own) == getpid()) unlink(g_own);
}
