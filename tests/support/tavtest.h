// Helpers for tests that run the project's programs as processes.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tavtest {

// TAV_BIN_DIR + "/" + name
std::string bin(const std::string &name);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it,
// read-only entries included.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

struct RunResult {
    std::string out, err;
    int code;   // exit status, or 128 + signal
};

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> env;   // empty value = unset
    std::string input;
    int timeout_s = 30;
    std::string cwd;
    // Standard output / standard error on a pseudo-terminal of their own (raw,
    // so the bytes arrive unchanged) instead of a pipe.
    bool tty_out = false, tty_err = false;
    // Both streams on one pseudo-terminal, as a user's screen; read as out.
    bool tty_shared = false;
    // The width the pseudo-terminals above say they have; 0 says none.
    int columns = 0;
    // Standard input stays open and empty until wait() (a program that waits
    // for a key then waits); otherwise it ends at once after `input`.
    bool hold_stdin = false;
};

// A pseudo-terminal pair in raw mode; both ends close with the object.
struct Pty {
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    int master = -1, slave = -1;
    std::string path;   // the slave's name
};

// Runs a program (argv[0] is the path) with a clean environment: PATH and HOME
// kept, LANG=C.UTF-8, TZ=UTC, TAVTIMEOUT=300, then opts.env applied.
// A program that outlives the time-out is killed (code 128 + SIGKILL).
RunResult run(const std::vector<std::string> &argv, const RunOptions &opts = {});

struct Child {
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string input;   // written to the child's standard input by wait()
    int in_fd = -1;
};
Child spawn(const std::vector<std::string> &argv, const RunOptions &opts = {});
RunResult wait(Child &child, int timeout_s = 30);

// Starts build/bin/tavserve with args, reads the port path from its first
// line, and stops it with SIGTERM when destroyed. Its standard error goes to
// the file `log` when one is named (for --verbose), else where the test's
// goes. Throws std::runtime_error when the emulator does not start.
struct Server {
    explicit Server(const std::vector<std::string> &args = {}, const std::string &log = "");
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    // Sends SIGTERM and waits; the emulator's exit status and stderr.
    RunResult stop();
    std::string port;   // pass as TAVDEV
    pid_t pid = -1;
    Child child;
};

}   // namespace tavtest
