// The run of a mount. In the background the program forks first and links
// in the child, so that the port's lock file names the process that holds
// the port for the whole mount (and goes with it); the parent waits for the
// child's word and ends with its exit code, so that a failed link or mount
// is still reported on the terminal.
//
// The FUSE loop runs on a few threads of its own, which serve one request
// at a time (turns.cpp); the main thread waits for the termination signals.
// A signal asks the library to stop what it is doing and unmounts a moment
// later (lazily, so that the mount point is free even while a request hangs
// on the line); the loop ends when the programs still at work on the mount
// are done with it, or is ended after a short grace.
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cache.h"
#include "files.h"
#include "kept.h"
#include "kernel.h"
#include "leftovers.h"
#include "linked.h"
#include "ops.h"
#include "pda.h"
#include "posix/sys.h"
#include "run.h"
#include "tool.h"
#include "turns.h"

extern char **environ;

namespace {

struct fuse *g_fuse = nullptr;
// The words FUSE was made from; they live as long as it does.
std::vector<std::string> g_words;
std::vector<char *> g_word_pointers;
fuse_args g_args = FUSE_ARGS_INIT(0, nullptr);
pthread_t g_main;
// Threads of the loop: while one serves a long transfer, others take the
// requests that come meanwhile.
constexpr int kLoopThreads = 8;
pthread_t g_loops[kLoopThreads];
std::atomic<int> g_loops_made{0};   // read by the loop threads as they end
std::atomic<int> g_loops_running{0};
std::atomic<int> g_loop_result{0};

// SIGUSR1 tells the main thread that the loop ended; SIGUSR2 breaks a wait
// of a loop thread, so that it sees the end.
void on_wake(int) {}

void wake_loops() {
    for (int i = 0; i < g_loops_made; ++i) pthread_kill(g_loops[i], SIGUSR2);
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set, sig);
    return set;
}

// FUSE's own loop, which also tells the operations what kind of request of
// the kernel they serve.
int loop() {
    fuse_session *session = fuse_get_session(g_fuse);
    fuse_buf buffer{};
    int result = 0;
    while (!fuse_session_exited(session)) {
        if (mount_port_missing()) {   // woken for it while waiting for the kernel
            mount_take_turn();
            mount_let_gone_port_go();
            mount_give_turn();
        }
        result = fuse_session_receive_buf(session, &buffer);
        if (result == -EINTR) {
            result = 0;   // woken: the loop looks whether it is to end
            continue;
        }
        if (result <= 0) break;
        const bool header = !(buffer.flags & FUSE_BUF_IS_FD) && buffer.size >= sizeof(fuse_in_header);
        ops_serving(header ? static_cast<const fuse_in_header *>(buffer.mem)->opcode : 0);
        fuse_session_process_buf(session, &buffer);
        mount_give_turn();   // taken by the request's first operation
        kernel_settle();     // after the turn: what the kernel waits for may need it
    }
    std::free(buffer.mem);
    // The kernel ended the mount: unmounted, or its connection cut when a
    // lazy unmount let go of the last program on it.
    if (result == -ENODEV || result == -ECONNABORTED) return 0;
    return result > 0 ? 0 : result;
}

void *serve(void *) {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, SIGUSR2);
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    const int result = loop();
    if (result < 0) g_loop_result = result;
    // What ended this thread ends the others: told, and woken to see it
    // (while this one still counts: the threads are joined once none does).
    fuse_session_exit(fuse_get_session(g_fuse));
    wake_loops();
    if (--g_loops_running == 0) pthread_kill(g_main, SIGUSR1);
    return nullptr;
}

// Unmounts lazily: the folder is free at once, and the loop ends when the
// last request on the mount is answered.
void detach(const std::string &mountpoint) {
    const char *argv[] = {"fusermount3", "-u", "-q", "-z", "--", mountpoint.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

// Where kept file contents go: the user's cache folder, else the temporary one.
std::string cache_base() {
    std::string base;
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') base = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home == '/') base = std::string(home) + "/.cache";
    if (!base.empty() && (mkdir(base.c_str(), 0700) == 0 || errno == EEXIST) && access(base.c_str(), W_OK) == 0)
        return base;
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The mount's source as `mount` and `df` show it: the port's path, so that a
// program that finds the port held can name the folder it is mounted on.
std::string fsname_option() {
    std::string source = "tavwire:" + tool_port_path();
    std::string escaped;
    for (char c : source) {
        if (c == ',' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "fsname=" + escaped;
}

// Links, makes the cache folder and mounts; 0 or the exit code.
int start(const RunRequest &request) {
    sys_init_timezone();
    // The run goes on in "/": a relative port path must still name the
    // same port when the link is made again.
    const char *port = std::getenv("TAVDEV");
    if (port != nullptr && port[0] != '/' && std::strchr(port, '/') != nullptr) {
        if (char *cwd = getcwd(nullptr, 0)) {
            setenv("TAVDEV", (std::string(cwd) + "/" + port).c_str(), 1);
            std::free(cwd);
        }
    }
    pda_set_progressfn(mount_progress);
    // The link comes first: without a device there is nothing to mount.
    if (mount_link() != 0) {
        const uint32_t status = mount_link_failure();
        tool_report_error(status, kToolLinkContext);
        return tool_exit_code(status);
    }
    cache_start(request.cache_timeout, files_amend_listing);
    const std::string base = cache_base();
    stale_folders_remove(base);
    if (int err = content_start(base, request.cache_size)) {
        std::fprintf(stderr, "tavmount: no folder for kept file contents: %s\n", std::strerror(err));
        return 1;
    }
    stale_folder_hold(base);
    // The modes shown are always enforced, also for other users (allow_other).
    g_words = {"tavmount", "-o", "subtype=tavmount,default_permissions", "-o", fsname_option()};
    for (const std::string &o : request.fuse_options) {
        g_words.push_back("-o");
        g_words.push_back(o);
    }
    for (std::string &w : g_words) g_word_pointers.push_back(w.data());
    g_args = FUSE_ARGS_INIT(static_cast<int>(g_word_pointers.size()), g_word_pointers.data());
    fuse_operations ops = mount_operations();
    g_fuse = fuse_new(&g_args, &ops, sizeof ops, nullptr);
    if (g_fuse == nullptr) {
        std::fprintf(stderr, "tavmount: the mount options were refused\n");
        return 1;
    }
    if (fuse_mount(g_fuse, request.mountpoint.c_str()) != 0) {
        std::fprintf(stderr, "tavmount: cannot mount on %s\n", request.mountpoint.c_str());
        return 1;
    }
    kernel_start(g_fuse);
    return 0;
}

// Whether the folder is still in the mount table as this mount: an unmount
// (fusermount3 -u, lazy or not) takes it out at once, while the loop may go
// on, busy with a request on the line or kept by a program holding a file.
bool still_mounted(const std::string &mountpoint) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string id, parent, numbers, root, point;
        words >> id >> parent >> numbers >> root >> point;
        // Blanks and backslashes in a path stand as octal escapes.
        std::string plain;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                plain += static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                plain += point[i];
            }
        }
        if (plain == mountpoint && line.find(" - fuse.tavmount ") != std::string::npos) return true;
    }
    return false;
}

// Serves until the loop ends, a signal says so or the folder is unmounted;
// the exit code.
int serve_until_end(const std::string &mountpoint) {
    struct sigaction wake = {};
    wake.sa_handler = on_wake;   // no SA_RESTART: a read of the loop is broken off
    sigaction(SIGUSR2, &wake, nullptr);
    g_main = pthread_self();
    g_loops_running = kLoopThreads;
    for (; g_loops_made < kLoopThreads; ++g_loops_made)
        if (pthread_create(&g_loops[g_loops_made], nullptr, serve, nullptr) != 0) break;
    if (g_loops_made == 0) return 1;
    g_loops_running -= kLoopThreads - g_loops_made;
    fuse_session *session = fuse_get_session(g_fuse);
    const sigset_t waited = ending_signals();
    const timespec look = {0, 200 * 1000 * 1000};
    int sig = 0;
    while ((sig = sigtimedwait(&waited, nullptr, &look)) <= 0) {
        if (!still_mounted(mountpoint)) break;   // sig stays 0: unmounted under the loop
        // A thread that saw the end may have woken another just before it
        // went to wait for the kernel.
        if (fuse_session_exited(session)) wake_loops();
        else if (mount_port_missing()) pthread_kill(g_loops[0], SIGUSR2);   // so that the port is let go
    }
    bool detached = false, forced = false;
    if (sig != SIGUSR1) {
        mount_stop();
        // A moment for programs at work on the mount to get their (failed)
        // answers and close what they hold, as the folder goes: the kernel
        // drops what they close after that.
        const timespec moment = {1, 0};
        bool ended = sigtimedwait(&waited, nullptr, &moment) == SIGUSR1;
        detached = sig == 0 || !ended;
        if (!ended) {
            if (sig != 0) detach(mountpoint);
            // No more waiting: what is still on the line stops at once, a
            // program that got its failed answer has a moment to close what
            // it held, and one that keeps a file open is not waited for.
            mount_stop();
            const timespec closing = {0, 500 * 1000 * 1000};
            ended = sigtimedwait(&waited, nullptr, &closing) == SIGUSR1;
        }
        if (!ended) {
            forced = true;
            fuse_session_exit(session);
            // Woken again and again: a loop thread may go back to waiting
            // for the kernel just after a wake-up.
            const timespec every = {0, 100 * 1000 * 1000};
            do wake_loops();
            while (sigtimedwait(&waited, nullptr, &every) != SIGUSR1);
        }
    }
    for (int i = 0; i < g_loops_made; ++i) pthread_join(g_loops[i], nullptr);
    files_release_all();
    leftovers_retry(true);
    content_end();
    // After the detach FUSE's own unmount only closes the channel (which
    // ends the mount for programs still holding files there) and frees what
    // the mount took; its attempt to unmount the folder again fails, and
    // says so, when such a program was left: nothing a user should see.
    int saved = detached ? dup(2) : -1;
    int quiet = saved >= 0 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (quiet >= 0) dup2(quiet, 2);
    fuse_unmount(g_fuse);
    kernel_end();
    if (quiet >= 0) {
        dup2(saved, 2);
        close(quiet);
    }
    if (saved >= 0) close(saved);
    // A loop broken off by the end it was told of ends cleanly, whatever its
    // last read of the kernel's requests gave.
    return g_loop_result < 0 && !forced ? 1 : 0;
}

}   // namespace

// For the leak checker of a sanitizer build: what libfuse keeps for a folder
// a program had open is freed when the kernel sends its release, which the
// kernel drops when the mount ends under that program. Unused otherwise.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfuse3.so\n"; }

int run_mount(const RunRequest &request) {
    // The termination signals are taken by the main thread alone, with
    // sigwait; every thread made later inherits the block.
    const sigset_t waited = ending_signals();
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    int report[2] = {-1, -1};
    if (!request.foreground) {
        if (pipe2(report, O_CLOEXEC) != 0) return 1;
        pid_t child = fork();
        if (child < 0) return 1;
        if (child > 0) {
            close(report[1]);
            int code = 1;
            ssize_t got;
            while ((got = read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {}
            return got == static_cast<ssize_t>(sizeof code) ? code : 1;
        }
        close(report[0]);
        setsid();
    }
    int code = start(request);
    if (report[1] >= 0) {
        while (write(report[1], &code, sizeof code) < 0 && errno == EINTR) {}
        close(report[1]);
    }
    if (code == 0) {
        if (!request.foreground) {
            int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            for (int fd = 0; fd < 3 && null >= 0; ++fd) dup2(null, fd);
            if (null > 2) close(null);
        }
        // Nothing of the mount holds the folder it was started from.
        if (chdir("/") != 0) std::perror("tavmount: chdir /");
        code = serve_until_end(request.mountpoint);
    }
    if (g_fuse != nullptr) fuse_destroy(g_fuse);
    g_fuse = nullptr;
    fuse_opt_free_args(&g_args);
    content_end();
    mount_unlink();
    return code;
}
