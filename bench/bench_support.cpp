/*
 * Times exchanges and whole processes on the monotonic clock, with the PC's and the device's side
 * optionally pinned to different CPUs. The device CPU is shared state: separate_sides picks it and
 * hands it on through the environment, adopt_sides takes it up in a process started from there,
 * and to_device_side applies it. Choosing must come first, or the move does nothing. The ping-pong
 * forks its own device, while programs are spawned with their streams redirected, if need be to a
 * terminal that a background thread empties.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

namespace bench {

namespace {

int g_device_cpu = -1;   // the device side's CPU, -1 when sides are not separated

void make_raw(int fd) {
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    // A read blocks until at least one byte is there and then returns what it has, with no
    // timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

// A terminal may hand over a message in pieces, so this reads on until n bytes are in. End of file
// or an error other than EINTR gives false.
bool read_all(int fd, char *buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd, buf + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const char *buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, buf + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

}   // namespace

void separate_sides() {
    cpu_set_t allowed;
    const char *placement = std::getenv("BENCH_PLACEMENT");
    // The first two CPUs this process may use are taken: with 2, 5 and 7 allowed, the PC side gets
    // 2 and the device side 5.
    int cpus[2], found = 0;
    if ((placement == nullptr || std::strcmp(placement, "free") != 0) &&
        sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus[found++] = cpu;
    cpu_set_t pc;
    CPU_ZERO(&pc);
    if (found == 2) CPU_SET(cpus[0], &pc);
    // Threads and processes started later inherit this mask, so the call belongs before them. With
    // fewer than two CPUs found the mask is not applied.
    if (found < 2 || sched_setaffinity(0, sizeof pc, &pc) != 0) {
        std::printf("placement: left to the scheduler\n");
        return;
    }
    // Set only once the PC side is pinned; until then -1 keeps to_device_side from moving
    // anything.
    g_device_cpu = cpus[1];
    // Measuring processes started from here put their own devices there too.
    setenv("BENCH_DEVICE_CPU", std::to_string(g_device_cpu).c_str(), 1);
    std::printf("placement: PC side on CPU %d, device side on CPU %d\n", cpus[0], cpus[1]);
}

void adopt_sides() {
    const char *cpu = std::getenv("BENCH_DEVICE_CPU");
    if (cpu && *cpu) g_device_cpu = std::atoi(cpu);
}

void to_device_side(int pid) {
    if (g_device_cpu < 0) return;
    cpu_set_t device;
    CPU_ZERO(&device);
    CPU_SET(g_device_cpu, &device);
    if (sched_setaffinity(pid, sizeof device, &device) != 0) std::perror("sched_setaffinity");
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    // For 1, 2, 3, 4 mid is 2, so the result is the mean of values[1] and values[2], 2.5.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double pingpong_seconds(size_t request, size_t reply, long exchanges) {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    make_raw(master);
    make_raw(slave);
    // One buffer serves both directions, hence the larger of the two sizes.
    std::vector<char> buf(std::max(request, reply), 'x');
    const pid_t device = fork();
    if (device < 0) {
        close(master);
        close(slave);
        return -1;
    }
    if (device == 0) {
        // The child inherited the PC side's CPU from the fork and moves itself away.
        to_device_side(0);
        close(slave);
        for (long i = 0; i < exchanges; ++i)
            if (!read_all(master, buf.data(), request) || !write_all(master, buf.data(), reply)) _exit(1);
        // Leaving right after the last reply would close the master and hang up the slave, perhaps
        // before the parent has read that reply.
        char end;
        if (read(master, &end, 1) < 0) _exit(1);   // until the client closes
        _exit(0);
    }
    // With the child holding the only master, its early death hangs up the slave and ends the
    // parent's read instead of blocking it forever.
    close(master);
    const double start = now();
    bool ok = true;
    for (long i = 0; ok && i < exchanges; ++i)
        ok = write_all(slave, buf.data(), request) && read_all(slave, buf.data(), reply);
    const double seconds = now() - start;
    // Must come before waitpid: the child exits only when this close ends its last read.
    close(slave);
    int status = 0;
    waitpid(device, &status, 0);
    return ok ? seconds : -1;
}

double process_seconds(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       const std::string &cwd, int err_fd, int *code, int out_fd) {
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const std::string &add : env) {
        // The '=' is part of the compared prefix, so "TAVDEV=" replaces TAVDEV but leaves a
        // variable such as TAVDEV2 alone. Each entry of env must therefore contain one.
        const std::string name = add.substr(0, add.find('=') + 1);
        std::erase_if(env_text, [&](const std::string &e) { return e.compare(0, name.size(), name) == 0; });
        env_text.push_back(add);
    }
    std::vector<char *> args, envp;
    std::vector<std::string> argv_copy = argv;
    for (auto &a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    // These pointers lead into env_text, so it must not change from here until the spawn.
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder changes before the program is executed, so a relative argv[0] is looked up from
    // cwd.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicate does not carry close-on-exec, so the caller may pass a descriptor opened with
    // O_CLOEXEC.
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const double start = now();
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself; 127 is the shell's code for a command not
    // found.
    if (failed) {
        *code = 127;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    const double seconds = now() - start;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return seconds;
}

// The object keeps its own slave descriptor open, so the master sees no hang-up between one
// program's exit and the next one's start. If the set-up fails, no thread is started.
DrainedTerminal::DrainedTerminal() {
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0 || pipe(stop_) != 0) return;
    const int master = master_, stop = stop_[0];
    drain_ = std::thread([master, stop] {
        char buf[65536];
        for (;;) {
            pollfd p[2] = {{master, POLLIN, 0}, {stop, POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR) return;
            // The master is looked at first, so output already waiting is read before a stop
            // request is obeyed; the stop byte stays in the pipe meanwhile.
            if (p[0].revents & POLLIN) {
                if (read(master, buf, sizeof buf) <= 0) return;
            } else if (p[1].revents || p[0].revents) {
                return;
            }
        }
    });
}

// The thread is stopped and joined before the descriptors it polls are closed.
DrainedTerminal::~DrainedTerminal() {
    if (drain_.joinable()) {
        if (write(stop_[1], "x", 1) < 0) std::perror("write");
        drain_.join();
    }
    for (int fd : {slave, master_, stop_[0], stop_[1]})
        if (fd >= 0) close(fd);
}

}   // namespace bench
