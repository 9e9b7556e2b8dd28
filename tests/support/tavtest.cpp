/*
 * Starts programs as child processes for tests, feeds their input, gathers their output and turns
 * their end into one exit code. spawn_impl does the fork for both spawn() and Server, and the
 * Child it fills carries the process id and the parent's pipe ends to wait(). wait() closes those
 * ends, reaps the process and marks the Child as finished with a pid of -1, which Server::stop()
 * relies on to be callable twice. Each wait has a deadline on the monotonic clock, and a child
 * that overruns it gets SIGKILL.
 */
#include "tavtest.h"
#include "lockdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>

namespace tavtest {

namespace {

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// lstat does not follow links, so a symbolic link inside the tree is unlinked itself and its
// target stays untouched. A path that does not exist is ignored.
void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);   // a read-only directory cannot be emptied
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..") remove_tree(path + "/" + name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::vector<std::string> child_environment(const RunOptions &opts) {
    // These run before the getenv loop, so whatever they put into this process's environment is
    // what the child inherits.
    use_private_lock_dir();
    use_private_state_dir();
    std::map<std::string, std::string> env;
    for (const char *keep : {"PATH", "HOME", "TAVLOCKDIR", "XDG_STATE_HOME"})
        if (const char *v = getenv(keep)) env[keep] = v;
    env["LANG"] = "C.UTF-8";
    env["TZ"] = "UTC";
    env["TAVTIMEOUT"] = "300";
    // Applied last, so the test's values win over the defaults; {"HOME", ""} removes HOME, and of
    // two entries with one name the later one counts.
    for (const auto &[name, value] : opts.env) {
        if (value.empty()) env.erase(name);
        else env[name] = value;
    }
    std::vector<std::string> out;
    for (const auto &[name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// A reading end and a writing end for one of the child's output streams:
// a pipe, or the two sides of a pseudo-terminal.
void output_channel(bool tty, int ends[2], int columns) {
    if (!tty) {
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("spawn: pipe failed");
        return;
    }
    Pty pty;
    if (columns > 0) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(pty.slave, TIOCSWINSZ, &size);
    }
    ends[0] = pty.master;
    ends[1] = pty.slave;
    // The descriptors now belong to the caller; without the reset, the destructor of pty would
    // close them on return.
    pty.master = pty.slave = -1;
}

Child spawn_impl(const std::vector<std::string> &argv, const RunOptions &opts, bool pipe_err) {
    if (argv.empty()) throw std::runtime_error("spawn: empty argument vector");
    // err stays at -1 when standard error has no channel of its own, and wait() skips negative
    // descriptors.
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("spawn: pipe failed");
    // A shared terminal takes both streams; tavtest::wait reads it as out.
    const bool err_apart = pipe_err && !opts.tty_shared;
    output_channel(opts.tty_out || opts.tty_shared, out, opts.columns);
    if (err_apart) output_channel(opts.tty_err, err, opts.columns);

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> env = child_environment(opts);
    // envp and args point into the strings of env and argv_copy, so neither vector may change
    // between here and execve.
    std::vector<char *> envp, args;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto &a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    const char *cwd = opts.cwd.empty() ? nullptr : opts.cwd.c_str();

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("spawn: fork failed");
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies, while the originals vanish at execve. A
        // leftover writing end in another child would keep the reader from seeing end of file.
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (err_apart) dup2(err[1], 2);
        else if (opts.tty_shared) dup2(out[1], 2);
        // The signal mask and ignored signals survive execve. wait() ignores SIGPIPE in this
        // process, so without this later children would start with it ignored.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        // _exit skips the stdio buffers copied from the parent, which would otherwise be flushed
        // twice. 126 means the working directory failed, 127 that the program could not be
        // executed.
        if (cwd && chdir(cwd) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent drops the child's ends; its own copy of a writing end would hold off end of file
    // in wait() for ever.
    close(in[0]);
    close(out[1]);
    if (err_apart) close(err[1]);
    Child c;
    c.pid = pid;
    c.in_fd = in[1];
    c.out_fd = out[0];
    c.err_fd = err[0];
    c.input = opts.input;
    if (c.input.empty() && !opts.hold_stdin) {
        close(c.in_fd);
        c.in_fd = -1;
    } else {
        // Non-blocking, so that wait() never hangs on a full input pipe while the child hangs on a
        // full output pipe.
        fcntl(c.in_fd, F_SETFL, O_NONBLOCK);
    }
    return c;
}

}   // namespace

Pty::Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0 ||
        (slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        // The destructor does not run when a constructor throws, so the master is closed by hand;
        // opening the slave is the last step that can fail.
        if (master >= 0) close(master);
        throw std::runtime_error("no pseudo-terminal");
    }
    path = name;
    termios t;
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
}

Pty::~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

std::string bin(const std::string &name) { return std::string(TAV_BIN_DIR) + "/" + name; }

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavtest-XXXXXX";
    // mkdtemp replaces the XXXXXX in the string itself, so tmpl then holds the real name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() { remove_tree(path); }

Child spawn(const std::vector<std::string> &argv, const RunOptions &opts) { return spawn_impl(argv, opts, true); }

RunResult wait(Child &child, int timeout_s) {
    RunResult r{"", "", -1};
    signal(SIGPIPE, SIG_IGN);   // a child that ends without reading its input
    long long deadline = now_ms() + timeout_s * 1000LL;
    size_t written = 0;
    bool killed = false;
    while (child.out_fd >= 0 || child.err_fd >= 0 || child.in_fd >= 0) {
        pollfd p[3];
        int n = 0;
        int *fds[3] = {&child.out_fd, &child.err_fd, &child.in_fd};
        for (int i = 0; i < 3; ++i) {
            if (*fds[i] < 0) continue;
            p[n].fd = *fds[i];
            // Index 2 is the child's standard input, the only one written to.
            p[n].events = i == 2 ? POLLOUT : POLLIN;
            p[n].revents = 0;
            ++n;
        }
        long long left = deadline - now_ms();
        if (left <= 0 && !killed) {
            kill(child.pid, SIGKILL);
            killed = true;
            // The loop goes on to collect what was already written; killed keeps this extension
            // from being granted twice.
            deadline = now_ms() + 5000;   // let the pipes drain and close
            continue;
        }
        if (left <= 0) break;
        int rc = poll(p, n, static_cast<int>(left));
        // After EINTR the revents are still 0, so the loop below does nothing and the poll is
        // repeated.
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents) continue;
            if (p[i].fd == child.in_fd) {
                ssize_t w = write(child.in_fd, child.input.data() + written, child.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A lasting error such as EPIPE counts as all written, so the input is closed and
                // the output still read.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = child.input.size();
                // With hold_stdin and no input, 0 >= 0 holds at the first round, which is when the
                // held input ends.
                if (written >= child.input.size()) {
                    close(child.in_fd);
                    child.in_fd = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            if (got > 0) {
                (p[i].fd == child.out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file, or an error such as the EIO a pseudo-terminal's master gives once
                // its slave is closed everywhere.
                int &fd = p[i].fd == child.out_fd ? child.out_fd : child.err_fd;
                close(fd);
                fd = -1;
            }
        }
    }
    // Something is still open here only after a break, for instance when a grandchild holds the
    // pipe past the extension.
    for (int *fd : {&child.out_fd, &child.err_fd, &child.in_fd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    // The pipes are closed; the process itself may still be running.
    int status = 0;
    for (;;) {
        pid_t w = waitpid(child.pid, &status, WNOHANG);
        if (w == child.pid) break;
        // No such child to wait for: the code stays -1.
        if (w < 0 && errno != EINTR) return r;
        if (now_ms() > deadline && !killed) {
            kill(child.pid, SIGKILL);
            killed = true;
        }
        usleep(2000);
    }
    child.pid = -1;
    // An exit status of 3 gives 3; death by SIGKILL (9) gives 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

RunResult run(const std::vector<std::string> &argv, const RunOptions &opts) {
    Child c = spawn(argv, opts);
    return wait(c, opts.timeout_s);
}

Server::Server(const std::vector<std::string> &args, const std::string &log) {
    use_private_lock_dir();   // for tests that link in their own process
    std::vector<std::string> argv{bin("tavserve")};
    RunOptions opts;
    if (!log.empty()) {
        // The shell takes the program as $0 and the arguments appended below as "$@". exec keeps
        // the process id, so SIGTERM from stop() reaches the server and not a shell.
        argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$TAVSERVE_LOG\"", bin("tavserve")};
        opts.env = {{"TAVSERVE_LOG", log}};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // Its standard error never goes to a pipe that nobody reads.
    child = spawn_impl(argv, opts, false);
    pid = child.pid;
    long long deadline = now_ms() + 10000;
    std::string line;
    // Read byte by byte, so nothing after the first line is consumed; the ten seconds cover the
    // whole line.
    while (line.empty() || line.back() != '\n') {
        pollfd p{child.out_fd, POLLIN, 0};
        long long left = deadline - now_ms();
        char ch;
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || read(child.out_fd, &ch, 1) != 1) {
            // Stopped here because the destructor will not run after the throw; the exit code goes
            // into the message.
            RunResult r = stop();
            throw std::runtime_error("tavserve did not report its port (exit " + std::to_string(r.code) + "): " + line);
        }
        line += ch;
    }
    line.pop_back();
    port = line;
}

RunResult Server::stop() {
    // Already reaped, by an earlier stop() or a failed start: the destructor's call then does
    // nothing.
    if (child.pid < 0) return {"", "", -1};
    kill(child.pid, SIGTERM);
    RunResult r = wait(child, 10);
    pid = -1;
    return r;
}

Server::~Server() { stop(); }

}   // namespace tavtest
