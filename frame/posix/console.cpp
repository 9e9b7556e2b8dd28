#include "posix/sys.h"

#include <cerrno>
#include <cstdio>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What the standard streams are, asked once: a listing reports and prints
// per entry, and a question per line would cost system calls by the
// hundred thousand.
struct Console {
    bool known = false;
    bool terminal[3] = {};
    bool null[3] = {};     // /dev/null
    bool shared = false;   // stdout and stderr reach the same file or terminal
};
Console g_console;

// Bytes sent to /dev/null have no order to keep.
bool is_null_device(const struct stat &st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

const Console &console() {
    if (!g_console.known) sys_console_probe();
    return g_console;
}

void (*g_before_stderr)(const char *, size_t) = nullptr;

void write_fd(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        data += put;
        size -= static_cast<size_t>(put);
    }
}

ssize_t guarded_write(void *, const char *data, size_t size) {
    if (g_before_stderr != nullptr) g_before_stderr(data, size);
    write_fd(2, data, size);
    return static_cast<ssize_t>(size);
}

}   // namespace

void sys_guard_stderr(void (*before)(const char *data, size_t size)) {
    g_before_stderr = before;
    static bool guarded = false;
    if (guarded || !console().terminal[2]) return;
    cookie_io_functions_t io{};
    io.write = guarded_write;
    FILE *guard = fopencookie(nullptr, "w", io);
    if (guard == nullptr) return;
    setvbuf(guard, nullptr, _IONBF, 0);
    std::fflush(stderr);
    stderr = guard;
    guarded = true;
}

void sys_write_stderr(const char *data, size_t size) {
    std::fflush(stderr);
    write_fd(2, data, size);
}

void sys_console_probe() {
    struct stat st[3];
    bool is_open[3];
    for (int fd = 0; fd < 3; ++fd) {
        is_open[fd] = fstat(fd, &st[fd]) == 0;
        g_console.terminal[fd] = is_open[fd] && isatty(fd) == 1;
        g_console.null[fd] = is_open[fd] && is_null_device(st[fd]);
    }
    const bool same_file = is_open[1] && is_open[2] && st[1].st_dev == st[2].st_dev && st[1].st_ino == st[2].st_ino;
    // Two names of one terminal (its own node and /dev/tty) are two files:
    // any two terminals count as one.
    g_console.shared = (same_file && !g_console.null[1]) || (g_console.terminal[1] && g_console.terminal[2]);
    // stdio writes a terminal line by line: a listing of 100,000 names cost
    // as many writes, a second on a pseudo-terminal. It gets whole blocks,
    // written out before every status report and at exit (sys_sync_stdout,
    // sys_stdout_catch_up); the pager flushes its own prompt. Only the first
    // probe may do it, before anything was written.
    // glibc takes the size only with a buffer of the caller's.
    static char buffer[1 << 16];
    static bool buffer_set = false;
    if (!buffer_set && g_console.terminal[1]) setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    buffer_set = true;
    g_console.known = true;
}

void sys_sync_stdout() {
    if (console().shared && __fpending(stdout) > 0) std::fflush(stdout);
}

void sys_stdout_catch_up() {
    if (console().terminal[1] && __fpending(stdout) > 0) std::fflush(stdout);
}

bool sys_is_null(int fd) { return fd >= 0 && fd < 3 && console().null[fd]; }

bool sys_is_terminal(int fd) {
    if (fd >= 0 && fd < 3) return console().terminal[fd];
    return isatty(fd) == 1;
}

int sys_terminal_columns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
