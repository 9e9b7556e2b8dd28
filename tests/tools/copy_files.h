// What the tests of tavput and tavget share: file contents that show a lost
// chunk, file times and modes, and runs from a PC working folder.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "one_device.h"

namespace copyfiles {

using onedev::Device;
using onedev::Env;

// No two chunks alike, of 1024 bytes or of 4096, so a lost, doubled or
// shifted chunk shows.
inline std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + i / 1021);
    return data;
}

inline std::string filesize_line(size_t size) {
    char line[40];
    std::snprintf(line, sizeof line, "filesize: %-10zu\r", size);
    return line;
}

inline void set_mtime(const std::string &path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline struct stat status_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// A folder's entries, sorted, to show that no stray file was left behind.
inline std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Starts a program with the PC folder as working directory.
inline tavtest::Child spawn_in(const Device &dev, const std::string &cwd, const std::string &program,
                               const std::vector<std::string> &args, const Env &env = {}) {
    tavtest::RunOptions o = dev.options(env);
    o.cwd = cwd;
    std::vector<std::string> argv{tavtest::bin(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return tavtest::spawn(argv, o);
}

// Runs a program with the PC folder as working directory.
inline tavtest::RunResult run_in(const Device &dev, const std::string &cwd, const std::string &program,
                                 const std::vector<std::string> &args, const Env &env = {}) {
    tavtest::Child child = spawn_in(dev, cwd, program, args, env);
    return tavtest::wait(child, tavtest::RunOptions{}.timeout_s);
}

// A device whose clock runs at UTC, and a PC working folder.
struct PcAndDevice : ::testing::Test {
    Device dev{{"--utc-offset", "0"}};
    tavtest::TempDir pc;
    tavtest::RunResult put(const std::vector<std::string> &args, const Env &env = {}) {
        return run_in(dev, pc.path, "tavput", args, env);
    }
    tavtest::RunResult get(const std::vector<std::string> &args, const Env &env = {}) {
        return run_in(dev, pc.path, "tavget", args, env);
    }
};

// A command line, its exit status and a part of its standard error.
struct CommandCase {
    std::vector<std::string> args;
    Env env;
    int code;
    std::string err_part;
};

inline void expect_command_lines(const Device &dev, const std::string &cwd, const std::string &program,
                                 const std::vector<CommandCase> &cases) {
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = run_in(dev, cwd, program, c.args, c.env);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
}

inline bool linked(const tavtest::RunResult &r) { return r.err.find("Opening link") != std::string::npos; }

}   // namespace copyfiles
