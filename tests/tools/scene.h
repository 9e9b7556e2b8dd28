// A device and a PC folder for one case of a run over several files, the
// device's requests logged: what the tests of several files and of whole
// trees share.
#pragma once

#include <dirent.h>

#include <map>
#include <string>
#include <vector>

#include "copy_files.h"
#include "requests.h"

namespace scene {

using namespace tavtest::command;

using onedev::Device;
using onedev::Env;
using onedev::is_dir;
using onedev::read_file;

using Files = std::map<std::string, std::string>;

// Every regular file under dir, by its path below dir, with its content.
inline void collect(const std::string &dir, const std::string &below, Files &files) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (is_dir(dir + "/" + name)) collect(dir + "/" + name, below + name + "/", files);
        else files[below + name] = read_file(dir + "/" + name);
    }
    closedir(d);
}

inline Files tree(const std::string &dir) {
    Files files;
    collect(dir, "", files);
    return files;
}

// How a program names itself in its plain messages.
inline std::string said(const std::string &program, const std::string &text) {
    return tavtest::bin(program) + ": " + text + "\n";
}

inline std::string access_denied() { return "retrieving error...        \rERROR: Access denied           \n"; }

// A device and a PC folder for one case; the device's requests are logged.
struct Scene {
    tavtest::TempDir logs;
    Device dev;
    tavtest::TempDir pc;
    explicit Scene(const std::string &fault = "")
        : dev(fault.empty() ? std::vector<std::string>{"--verbose"}
                            : std::vector<std::string>{"--verbose", "--fault", fault},
              logs.path + "/requests") {}
    tavtest::RunResult run(const std::string &program, const std::vector<std::string> &args,
                           const tavtest::RunOptions &extra = {}) const {
        tavtest::RunOptions o = dev.options(extra.env);
        o.cwd = pc.path;
        o.tty_err = extra.tty_err;
        o.tty_shared = extra.tty_shared;
        o.timeout_s = extra.timeout_s;
        std::vector<std::string> argv{tavtest::bin(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        return tavtest::run(argv, o);
    }
    // The command codes of the requests the device got so far.
    std::vector<int> requests() const { return tavtest::logged_commands(read_file(logs.path + "/requests")); }
};

}   // namespace scene
