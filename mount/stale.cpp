// Folders of kept contents left by mounts that were killed: each mount names
// its folder with its process number and holds a lock on it while it runs,
// so a folder is known stale when that process is gone and nobody holds the
// lock (a mount of another process namespace still does). Only empty ones go:
// kept contents are nameless files, which go with their process.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "run.h"

namespace {

constexpr const char kPrefix[] = "tavmount-";

// The process number in a folder's name "tavmount-PID-XXXXXX", or 0.
pid_t owner_of(const std::string &name) {
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return 0;
    char *end = nullptr;
    const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, &end, 10);
    return pid > 0 && *end == '-' && std::string(end + 1).size() == 6 ? static_cast<pid_t>(pid) : 0;
}

int g_held = -1;   // this mount's folder, locked for as long as it runs

}   // namespace

void stale_folders_remove(const std::string &base) {
    DIR *dir = opendir(base.c_str());
    if (dir == nullptr) return;
    while (const dirent *e = readdir(dir)) {
        const pid_t pid = owner_of(e->d_name);
        if (pid == 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = base + "/" + e->d_name;
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) rmdir(path.c_str());
        close(fd);
    }
    closedir(dir);
}

void stale_folder_hold(const std::string &base) {
    const std::string mine = std::string(kPrefix) + std::to_string(getpid()) + "-";
    DIR *dir = opendir(base.c_str());
    if (dir == nullptr) return;
    while (const dirent *e = readdir(dir)) {
        if (std::string(e->d_name).compare(0, mine.size(), mine) != 0) continue;
        g_held = open((base + "/" + e->d_name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (g_held >= 0) flock(g_held, LOCK_EX | LOCK_NB);
        break;
    }
    closedir(dir);
}
