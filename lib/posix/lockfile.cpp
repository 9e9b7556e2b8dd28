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

namespace {

// The path of the file this process wrote; empty when it wrote none. A fixed
// buffer, so that the release needs no allocation in a signal handler.
char g_own[PATH_MAX];
volatile sig_atomic_t g_own_set = 0;

// TAVLOCKDIR replaces the system's lock directories (for tests and for
// systems that keep them elsewhere).
std::vector<std::string> lock_dirs() {
    const char *env = getenv("TAVLOCKDIR");
    const std::vector<std::string> candidates =
        env && *env ? std::vector<std::string>{env} : std::vector<std::string>{"/var/lock", "/run/lock"};
    // /var/lock is usually a link to /run/lock: look at each folder once.
    std::vector<std::string> dirs;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const std::string &dir : candidates) {
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        bool known = false;
        for (const auto &s : seen) known = known || (s.first == st.st_dev && s.second == st.st_ino);
        if (known) continue;
        seen.emplace_back(st.st_dev, st.st_ino);
        dirs.push_back(dir);
    }
    return dirs;
}

std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names a lock file of the device may carry: the base name of the path as
// given and that of the device it leads to (a link such as
// /dev/serial/by-id/... names /dev/ttyUSB0). The second is the one written.
std::vector<std::string> device_names(const std::string &device_path) {
    std::vector<std::string> names;
    if (char *real = realpath(device_path.c_str(), nullptr)) {
        names.push_back(base_of(real));
        free(real);
    }
    const std::string given = base_of(device_path);
    if (names.empty() || names.front() != given) names.push_back(given);
    std::vector<std::string> usable;
    for (const std::string &n : names)
        if (!n.empty() && n != "." && n != "..") usable.push_back(n);
    return usable;
}

// The PID in a lock file's text: ASCII digits after blanks, as the files are
// written now, or the four binary bytes of the old form. 0 when it names none.
pid_t parse_pid(const char *text, size_t n) {
    size_t i = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    long long value = 0;
    size_t digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9' && value <= INT_MAX; ++i, ++digits) value = value * 10 + (text[i] - '0');
    if (digits > 0) return value > 0 && value <= INT_MAX ? static_cast<pid_t>(value) : 0;
    if (n == sizeof(int)) {
        int binary;
        memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

// The PID a lock file names; 0 when it cannot be read or names none.
// Async-signal-safe.
pid_t read_pid(const char *path) {
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    return n > 0 ? parse_pid(text, static_cast<size_t>(n)) : 0;
}

bool alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool held_by_other(const std::string &path) {
    const pid_t pid = read_pid(path.c_str());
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

} // namespace

bool lockfile_held_by_other(const std::string &device_path) {
    for (const std::string &dir : lock_dirs())
        for (const std::string &name : device_names(device_path))
            if (held_by_other(dir + "/LCK.." + name)) return true;
    return false;
}

bool lockfile_take(const std::string &device_path) {
    if (lockfile_held_by_other(device_path)) return false;
    const std::vector<std::string> names = device_names(device_path);
    if (names.empty()) return true;
    for (const std::string &dir : lock_dirs()) {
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
        return true;
    }
    return true;
}

void lockfile_release() {
    if (!g_own_set) return;
    g_own_set = 0;
    if (read_pid(g_own) == getpid()) unlink(g_own);
}
