// A device served by tavserve from a fresh host folder, and the ways the
// single-operation program tests run programs against it and look at it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tavtest.h"

namespace onedev {

using Env = std::vector<std::pair<std::string, std::string>>;

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Drive M: is the host folder m; extra options go to tavserve, and its
// standard error to the file `log` when one is named.
struct Device {
    tavtest::TempDir dir;
    std::string m = dir.path + "/M";
    std::unique_ptr<tavtest::Server> server;

    explicit Device(const std::vector<std::string> &extra = {}, const std::string &log = "") {
        mkdir(m.c_str(), 0755);
        std::vector<std::string> args{"--root", dir.path};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<tavtest::Server>(args, log);
    }

    tavtest::RunOptions options(const Env &env) const {
        tavtest::RunOptions o;
        o.env = {{"TAVDEV", server->port}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        return o;
    }

    tavtest::RunResult run(const std::string &program, const std::vector<std::string> &args,
                           const Env &env = {}) const {
        std::vector<std::string> argv{tavtest::bin(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        return tavtest::run(argv, options(env));
    }

    tavtest::Child spawn(const std::string &program, const std::vector<std::string> &args, const Env &env = {}) const {
        std::vector<std::string> argv{tavtest::bin(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        return tavtest::spawn(argv, options(env));
    }
};

// Reads one of the child's output streams until it shows `text`; false
// after the time-out. What was read is lost to tavtest::wait.
inline bool wait_for_output(int fd, const std::string &text, int timeout_ms = 10000) {
    std::string seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (seen.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

inline bool wait_for_stderr(const tavtest::Child &child, const std::string &text, int timeout_ms = 10000) {
    return wait_for_output(child.err_fd, text, timeout_ms);
}

// What a terminal shows of a byte stream: carriage returns go back to the
// start of the line, line ends start a new one, other bytes overwrite.
inline std::vector<std::string> screen_of(const std::string &bytes) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string &line = lines.back();
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    return lines;
}

// Where a terminal shows a line that holds more than the text last written
// on it, the remains of a longer one before: each such line, as shown when
// the text ended (at its "\r" or line end). Blanks at the end count for
// nothing.
inline std::vector<std::string> remains_of(const std::string &bytes) {
    std::vector<std::string> found;
    std::string line;
    size_t written = 0;   // since the line's start
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            // A carriage return alone writes nothing: it only goes back.
            const size_t end = line.find_last_not_of(' ') + 1;
            if (written > 0 && end > written) found.push_back(line.substr(0, end));
            if (c == '\n') line.clear();
            written = 0;
            continue;
        }
        if (line.size() <= written) line.resize(written + 1, ' ');
        line[written++] = c;
    }
    return found;
}

// Standard output after the banner line, which must name the version.
inline std::string after_banner(const std::string &out, const std::string &version) {
    EXPECT_EQ(out.rfind(version + ". ", 0), 0u) << out;
    size_t eol = out.find('\n');
    return eol == std::string::npos ? std::string() : out.substr(eol + 1);
}

}   // namespace onedev
