// A device served by tavserve and mounted by tavmount in the foreground, for
// the tests of the mount: what crosses the line is read from tavserve's
// --verbose log.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "one_device.h"
#include "requests.h"

namespace mounttest {

using onedev::Env;
using onedev::exists;
using onedev::read_file;
using onedev::write_file;
using namespace std::chrono_literals;
using namespace tavtest::command;

// Why FUSE cannot be used here, or empty.
inline std::string fuse_missing() {
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    close(fd);
    if (system("command -v fusermount3 >/dev/null 2>&1") != 0) return "fusermount3 is not installed";
    return "";
}

#define REQUIRE_FUSE()                                                                                                 \
    do {                                                                                                               \
        std::string why = mounttest::fuse_missing();                                                                   \
        if (!why.empty()) {                                                                                            \
            const char *ci = std::getenv("CI");                                                                        \
            if (ci != nullptr && std::string(ci) == "true") FAIL() << "FUSE unusable in CI: " << why;                  \
            GTEST_SKIP() << "tavmount tests skipped, FUSE unusable: " << why;                                          \
        }                                                                                                              \
    } while (0)

inline bool mounted(const std::string &path) {
    std::string table = read_file("/proc/self/mountinfo");
    return table.find(" " + path + " ") != std::string::npos;
}

inline std::string big_content(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
    return s;
}

// Waits for a child to end; its exit code (128 + signal), or -1 when it did
// not end in time (it is then killed).
inline int wait_exit(pid_t pid, std::chrono::seconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Files on the device's drive M whose names are the mount's temporary ones.
inline std::vector<std::string> temp_files(const std::string &folder) {
    std::vector<std::string> found;
    tavtest::RunOptions o;
    auto r = tavtest::run({"/bin/sh", "-c", "cd '" + folder + "' && find . -name '~TW*.TMP'"}, o);
    for (size_t at = 0, eol; (eol = r.out.find('\n', at)) != std::string::npos; at = eol + 1)
        found.push_back(r.out.substr(at, eol - at));
    return found;
}

struct MountOptions {
    std::vector<std::string> server;   // extra tavserve options
    Env env;                           // for tavmount
    std::vector<std::string> mount;    // extra tavmount options
    MountOptions(std::vector<std::string> server_options = {}, Env mount_env = {},
                 std::vector<std::string> mount_options = {})
        : server(std::move(server_options)), env(std::move(mount_env)), mount(std::move(mount_options)) {}
};

// A device with drives M and N, mounted on pc/mnt by tavmount in the
// foreground. Whatever happens, the mount is taken down and tavmount ended.
struct Mounted {
    tavtest::TempDir logs;
    std::string log = logs.path + "/tavserve.log";
    onedev::Device dev;
    tavtest::TempDir pc;
    std::string mnt = pc.path + "/mnt";
    tavtest::Child mount;
    bool running = false;
    std::string mount_err;
    size_t mark = 0;   // log bytes before the part that requests() reads

    explicit Mounted(const MountOptions &o = {}) : dev(with_verbose(o.server), log) {
        mkdir((dev.dir.path + "/N").c_str(), 0755);
        mkdir(mnt.c_str(), 0755);
        std::vector<std::string> args{"-f"};
        args.insert(args.end(), o.mount.begin(), o.mount.end());
        args.push_back(mnt);
        mount = dev.spawn("tavmount", args, o.env);
        running = true;
        auto end = std::chrono::steady_clock::now() + 30s;
        while (!mounted(mnt)) {
            int status;
            if (waitpid(mount.pid, &status, WNOHANG) == mount.pid) {
                running = false;
                ADD_FAILURE() << "tavmount ended before mounting";
                return;
            }
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "tavmount did not mount in 30 s";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    static std::vector<std::string> with_verbose(std::vector<std::string> args) {
        args.push_back("--verbose");
        return args;
    }

    // Unmounts and waits for tavmount; its exit status.
    int unmount() {
        if (mounted(mnt)) tavtest::run({"/bin/sh", "-c", "fusermount3 -u -z '" + mnt + "' || umount -l '" + mnt + "'"});
        if (!running) return -1;
        running = false;
        int code = wait_exit(mount.pid, 30s);
        if (code == -1) ADD_FAILURE() << "tavmount did not end after the unmount";
        // What tavmount wrote: nothing when all went well (sanitizer reports land here).
        char buf[4096];
        for (ssize_t n; (n = read(mount.err_fd, buf, sizeof buf)) > 0;) mount_err.append(buf, static_cast<size_t>(n));
        close(mount.out_fd);
        close(mount.err_fd);
        if (mount.in_fd >= 0) close(mount.in_fd);
        return code;
    }

    ~Mounted() {
        bool was_running = running;
        int code = unmount();
        if (was_running) {
            EXPECT_EQ(code, 0) << mount_err;
        }
    }

    // A shell script run in pc, where mnt is the mount.
    tavtest::RunResult sh(const std::string &script, int timeout_s = 120, const Env &env = {}) const {
        tavtest::RunOptions o;
        o.cwd = pc.path;
        o.timeout_s = timeout_s;
        o.env = env;
        return tavtest::run({"/bin/sh", "-c", script}, o);
    }

    // From now on requests() counts.
    void start_counting() { mark = read_file(log).size(); }

    // The command codes of the requests tavserve got since start_counting(),
    // in order.
    std::vector<int> requests() const { return tavtest::logged_commands(read_file(log).substr(mark)); }

    size_t count(int command) const {
        size_t n = 0;
        for (int code : requests()) n += code == command;
        return n;
    }
};

}   // namespace mounttest
