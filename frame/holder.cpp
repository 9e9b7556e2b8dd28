// Who holds a busy port: the program its lock file names and, for a mount,
// the folder it is mounted on (tavmount names the port as its source).
#include "tool.h"

#include <fstream>
#include <sstream>
#include <string>

#include "lockname.h"
#include "portname.h"

namespace {

// A field of /proc/self/mountinfo with its octal escapes ("\040") undone.
std::string unescape(const std::string &field) {
    std::string out;
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The folder a tavmount of this port is mounted on, or empty.
std::string mount_point_of(const std::string &port) {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        std::string word, point;
        for (int i = 0; i < 5 && words >> word; ++i) point = word;   // the fifth field
        while (words >> word && word != "-") {}
        std::string type, source;
        if (words >> type >> source && type == "fuse.tavmount" && unescape(source) == "tavwire:" + port)
            return unescape(point);
    }
    return "";
}

}   // namespace

std::string tool_port_path() {
    const std::string path = tav::port_device_path(std::getenv("TAVDEV"));
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string resolved = real;
    free(real);
    return resolved;
}

std::string tool_port_holder() {
    const std::string port = tool_port_path();
    for (const std::string &dir : tav::lock_dirs())
        for (const std::string &name : tav::lock_device_names(port)) {
            const pid_t pid = tav::lock_read_pid((dir + "/LCK.." + name).c_str());
            if (pid <= 0 || pid == getpid()) continue;
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string program;
            if (!std::getline(comm, program)) continue;   // no such process: a stale file
            std::string text = program + " (PID " + std::to_string(pid) + ")";
            const std::string point = program == "tavmount" ? mount_point_of(port) : "";
            if (!point.empty()) text += ", mounted on " + point + "; unmount it with: fusermount3 -u " + point;
            return text;
        }
    return "";
}
