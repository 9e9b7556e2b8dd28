// Where UUCP-style lock files of a serial device lie and what PID they name.
// Header-only, so that the library (which writes and honours them) and the
// programs' hints (which name the holder of a busy port) read them alike.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace tav {

// The folders lock files go to. TAVLOCKDIR replaces the system's (for tests
// and for systems that keep them elsewhere); /var/lock is usually a link to
// /run/lock, so each folder is named once.
inline std::vector<std::string> lock_dirs() {
    const char *env = getenv("TAVLOCKDIR");
    const std::vector<std::string> candidates =
        env && *env ? std::vector<std::string>{env} : std::vector<std::string>{"/var/lock", "/run/lock"};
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

// The names a lock file of the device may carry ("LCK.." + name): the base
// name of the device the path leads to (a link such as /dev/serial/by-id/...
// names /dev/ttyUSB0), which is the one written, and that of the path as given.
inline std::vector<std::string> lock_device_names(const std::string &device_path) {
    const auto base_of = [](const std::string &path) {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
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
inline pid_t lock_parse_pid(const char *text, size_t n) {
    size_t i = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    long long value = 0;
    size_t digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9' && value <= INT_MAX; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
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
inline pid_t lock_read_pid(const char *path) {
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    return n > 0 ? lock_parse_pid(text, static_cast<size_t>(n)) : 0;
}

}   // namespace tav
