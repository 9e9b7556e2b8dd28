// Port claim, line set-up, raw byte I/O with time-outs and the request lock.
#include "port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "../check.h"
#include "../link.h"
#include "../pda.h"
#include "line.h"
#include "lockfile.h"
#include "portname.h"
#include "syserr.h"

namespace {

struct PortState {
    int fd = -1;
    bool access_made = false;   // the request lock exists
    pthread_mutex_t access;
    int timeout_ms = 15000;
    int32_t bps = 9600;          // the line's rate, for the line time of a reply
    // When a cancel request came during the exchange now on the line, the
    // exchange ends one time-out later at the latest.
    std::chrono::steady_clock::time_point cut = std::chrono::steady_clock::time_point::max();
    // Bytes read from the line ahead of need: one read system call then
    // serves many small receives (reply codes, length fields, entries).
    std::vector<unsigned char> ahead;
    size_t ahead_pos = 0;
    size_t ahead_len = 0;
};

PortState g_port;

constexpr size_t kMaxPortName = 69;   // longer names are refused

int read_timeout_env() {
    const char *v = getenv("TAVTIMEOUT");
    if (!v || !*v) return 15000;
    const int32_t hundredths = parse_decimal(v);
    if (hundredths <= 0) return 15000;
    return hundredths > 2000000 ? 20000000 : hundredths * 10;
}

// The port mutex: a write lock on the opened device itself. Only a process
// that can open the port can hold it; it covers every name of the device, goes
// with its holder however that ends, and stays apart from the flock claim
// that other serial programs know. 0, or the errno of the refusal.
int claim_device(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    // A system without such locks keeps the flock claim alone.
    return errno == EINVAL ? 0 : errno;
}

// Whether a process holds the port mutex of the device at path, for when the
// device itself cannot be opened (another program of ours made it exclusive).
// The kernel's lock table names the locked device by its file system and
// inode.
bool mutex_held_elsewhere(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    FILE *f = fopen("/proc/locks", "re");
    if (!f) return false;
    char line[256];
    bool held = false;
    while (!held && fgets(line, sizeof line, f)) {
        if (!strstr(line, "OFDLCK") || strstr(line, "->")) continue;
        char *rest = nullptr;
        for (char *word = strtok_r(line, " \t\n", &rest); word; word = strtok_r(nullptr, " \t\n", &rest)) {
            unsigned major_no, minor_no;
            unsigned long inode;
            char tail;
            if (sscanf(word, "%x:%x:%lu%c", &major_no, &minor_no, &inode, &tail) == 3) {
                held = major_no == major(st.st_dev) && minor_no == minor(st.st_dev) && inode == st.st_ino;
                break;
            }
        }
    }
    fclose(f);
    return held;
}

// Everything that makes the opened device ours, in order: a terminal at all
// (nothing is ever written to a regular file or a pipe), the port mutex, the
// flock claim of serial programs, our lock file. 0 or the refusal's status.
uint32_t claim(int fd, const std::string &path) {
    if (!isatty(fd)) return tav::sys_status_from_errno(ENOTTY);
    if (int e = claim_device(fd)) return e == EAGAIN || e == EACCES ? PDA_ERR_PORTBUSY : tav::sys_status_from_errno(e);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return tav::sys_status_from_errno(errno);
    if (!lockfile_take(path)) return PDA_ERR_PORTBUSY;
    return 0;
}

void make_access() {
    LIB_CHECK(pthread_mutex_init(&g_port.access, nullptr) == 0, "!rc");
    g_port.access_made = true;
}

void drop_access() {
    if (g_port.access_made) {
        LIB_CHECK(pthread_mutex_destroy(&g_port.access) == 0, "rc==0");
        g_port.access_made = false;
    }
}

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

constexpr size_t kReadAhead = 65536;
// From this size on a read goes straight into the caller's buffer.
constexpr size_t kDirectRead = 512;

size_t take_ahead(unsigned char *out, size_t count) {
    const size_t n = std::min(count, g_port.ahead_len - g_port.ahead_pos);
    if (n) memcpy(out, g_port.ahead.data() + g_port.ahead_pos, n);
    g_port.ahead_pos += n;
    return n;
}

void drop_ahead() {
    g_port.ahead_pos = g_port.ahead_len = 0;
}

// Break and termination signals are held back while a request is on the
// line. A transfer holds them across all its chunks and lets pending ones in
// between chunks, which costs one check instead of a block and a restore per
// chunk. While the library waits for the line they are let in all the same,
// so that a cancel is seen however slowly a reply trickles in. The hold
// nests; the mask is per thread.
thread_local int t_hold_depth = 0;
thread_local sigset_t t_saved_mask;

constexpr int kCancelLook = 250;   // milliseconds

// The deadline of a wait: a cancel request cuts the exchange one time-out
// after it was first seen.
Clock::time_point wait_until(Clock::time_point deadline) {
    if (!lib_cancel_requested()) return deadline;
    if (g_port.cut == Clock::time_point::max())
        g_port.cut = Clock::now() + std::chrono::milliseconds(g_port.timeout_ms);
    return std::min(deadline, g_port.cut);
}

// After a read or write that moved nothing (errno says why): waits until the
// line is ready again, with held signals let in meanwhile. False on time-out
// or error.
bool wait_ready(short events, Clock::time_point deadline) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN) return false;
    for (;;) {
        int left = ms_left(wait_until(deadline));
        if (left == 0) return false;
        // A cancel requested on another thread wakes nobody here: look again
        // now and then.
        left = std::min(left, kCancelLook);
        pollfd pfd{g_port.fd, events, 0};
        int r;
        if (t_hold_depth > 0) {
            const timespec span{left / 1000, (left % 1000) * 1000000L};
            r = ppoll(&pfd, 1, &span, &t_saved_mask);
        } else {
            r = poll(&pfd, 1, left);
        }
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        // A signal came, or the time ran out: the loop looks at both again.
    }
}

// Moves count bytes in one direction, all of them by the deadline. The
// non-blocking call is tried first and poll waits only when it would block:
// a busy line then costs one system call per move. Reads of a payload's bulk
// go straight into the caller's buffer; small reads fill the read-ahead
// buffer, so that one call serves many small receives.
bool transfer(void *buffer, size_t count, bool writing, size_t *moved, Clock::time_point deadline) {
    *moved = 0;
    if (g_port.fd < 0) return false;
    auto *p = static_cast<unsigned char *>(buffer);
    if (!writing) *moved = take_ahead(p, count);
    while (*moved < count) {
        ssize_t n;
        const size_t left = count - *moved;
        if (writing) {
            n = write(g_port.fd, p + *moved, left);
        } else if (left >= kDirectRead) {
            n = read(g_port.fd, p + *moved, left);
        } else {
            if (g_port.ahead.size() < kReadAhead) g_port.ahead.resize(kReadAhead);
            n = read(g_port.fd, g_port.ahead.data(), kReadAhead);
            g_port.ahead_pos = 0;
            g_port.ahead_len = n > 0 ? static_cast<size_t>(n) : 0;
            if (n > 0) n = static_cast<ssize_t>(take_ahead(p + *moved, left));
        }
        if (n > 0) {
            *moved += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return false;   // end of input: the other side is gone
        if (!wait_ready(writing ? POLLOUT : POLLIN, deadline)) return false;
    }
    return true;
}

// Like transfer for writing, gathered from several parts in one call each.
bool send_gathered(iovec *parts, int count, Clock::time_point deadline) {
    if (g_port.fd < 0) return false;
    int first = 0;
    while (first < count) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        const ssize_t n = writev(g_port.fd, parts + first, count - first);
        if (n > 0) {
            for (size_t moved = static_cast<size_t>(n); moved > 0;) {
                const size_t step = std::min(moved, parts[first].iov_len);
                parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + step;
                parts[first].iov_len -= step;
                moved -= step;
                if (parts[first].iov_len == 0) ++first;
            }
            continue;
        }
        if (n == 0 || !wait_ready(POLLOUT, deadline)) return false;
    }
    return true;
}

Clock::time_point clock_point(int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

} // namespace

int port_timeout_ms() { return g_port.timeout_ms; }

uint32_t port_open(const char *port_name) {
    if (!port_name) port_name = tav::kDefaultPortName;
    if (g_port.fd >= 0) return PDA_ERR_PORTBUSY;
    if (strlen(port_name) > kMaxPortName) return tav::sys_status_from_errno(ENAMETOOLONG);

    const std::string path = tav::port_device_path(port_name);
    // Another serial program's lock file: the port is taken, whether or not
    // that program also locks the device.
    if (lockfile_held_by_other(path)) return PDA_ERR_PORTBUSY;

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == EBUSY && mutex_held_elsewhere(path)) return PDA_ERR_PORTBUSY;
        return tav::sys_status_from_errno(e);
    }
    const uint32_t status = claim(fd, path);
    if (status != 0) {
        close(fd);
        return status;
    }
    make_access();
    // What the line was like before, so that the port is left as it was
    // found however the process ends.
    line_save_settings(fd);
    static bool restore_registered = false;
    if (!restore_registered) restore_registered = atexit(port_restore_at_exit) == 0;
    line_set_exclusive(fd);
    g_port.fd = fd;
    g_port.timeout_ms = read_timeout_env();
    g_port.bps = 9600;
    return 0;
}

void port_attach_fd(int fd) {
    if (!g_port.access_made) make_access();
    g_port.fd = fd;
    g_port.timeout_ms = read_timeout_env();
    g_port.bps = 9600;
}

int port_set_speed(int32_t bps) {
    TRACE("port_set_speed", "%d\n", bps);
    if (g_port.fd < 0 || line_set_speed(g_port.fd, bps) != 0) {
        TRACE("port_set_speed", "bitrate error\n");
        fputs("\nBitrate error", stderr);
        fflush(stderr);
        return 1;
    }
    g_port.bps = bps;
    return 0;
}

int port_setup(const char *bps_text, int32_t default_bps, char parity, int data_bits, int stop_bits) {
    int32_t bps = default_bps;
    if (bps_text) {
        const int32_t v = parse_decimal(bps_text);
        if (v != 0) bps = v;
    }
    if (port_set_speed(bps) != 0) return 1;
    if (int e = line_set_framing(g_port.fd, data_bits, parity, stop_bits)) {
        fprintf(stderr, "Line characteristics error: %d\n", static_cast<int>(tav::sys_status_from_errno(e)));
        return 1;
    }
    if (int e = line_set_handshake(g_port.fd)) {
        fprintf(stderr, "Device control block error: %d\n", static_cast<int>(tav::sys_status_from_errno(e)));
        return 1;
    }
    bool raised = false;
    if (int e = line_raise_dtr(g_port.fd, &raised)) {
        fprintf(stderr, "Modem control error: %d\n", static_cast<int>(tav::sys_status_from_errno(e)));
        return 1;
    }
    TRACE("port_setup", "low latency %s\n", line_ask_low_latency(g_port.fd));
    // A device may answer DTR with a few stray bytes: give them a moment to
    // arrive before the flush. A line without modem signals has none.
    if (raised) {
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    line_flush_input(g_port.fd);
    drop_ahead();
    return 0;
}

namespace {

// Puts back what the library changed on the port: the line's settings, DTR,
// the driver's latency, the claim for exclusive use. System calls only, so
// that it can run at exit and on the way out of an internal check.
void port_leave_line(int fd) {
    // Output held back by flow control would make close wait; drop it.
    line_flush_output(fd);
    line_restore_settings(fd);
    // The claim would outlive us where another opener keeps the line open.
    line_clear_exclusive(fd);
    line_restore_latency(fd);
}

} // namespace

void port_restore_at_exit() {
    if (g_port.fd >= 0) port_leave_line(g_port.fd);
}

void port_close() {
    if (g_port.fd >= 0) {
        port_leave_line(g_port.fd);
        LIB_CHECK(close(g_port.fd) == 0, "rc==0");
        g_port.fd = -1;
    }
    drop_ahead();
    lockfile_release();
    drop_access();
}

bool port_is_open() { return g_port.fd >= 0; }

bool link_send(const void *bytes, size_t count) {
    size_t moved = 0;
    g_port.cut = Clock::time_point::max();
    const bool ok = transfer(const_cast<void *>(bytes), count, true, &moved, clock_point(link_deadline(count)));
    if (!ok) TRACE("link_send", "%d:%d\n", static_cast<int>(count), static_cast<int>(moved));
    return ok;
}

bool link_send_parts(const void *head, size_t head_size, const void *body, size_t body_size, const void *tail,
                     size_t tail_size) {
    iovec parts[3] = {{const_cast<void *>(head), head_size},
                      {const_cast<void *>(body), body_size},
                      {const_cast<void *>(tail), tail_size}};
    // A new exchange: a cancel request cuts it anew.
    g_port.cut = Clock::time_point::max();
    const bool ok = send_gathered(parts, 3, clock_point(link_deadline(head_size + body_size + tail_size)));
    if (!ok) TRACE("link_send", "%d\n", static_cast<int>(head_size + body_size + tail_size));
    return ok;
}

bool link_receive(void *buffer, size_t count) { return link_receive_by(buffer, count, link_deadline(count)); }

int64_t link_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

int64_t link_line_ms(size_t bytes) {
    const int64_t bps = g_port.bps > 0 ? g_port.bps : 9600;
    return (static_cast<int64_t>(bytes) * 10 * 1000 + bps - 1) / bps;
}

int64_t link_deadline(size_t bytes) { return link_now_ms() + g_port.timeout_ms + link_line_ms(bytes); }

bool link_receive_by(void *buffer, size_t count, int64_t deadline) {
    size_t moved = 0;
    return transfer(buffer, count, false, &moved, clock_point(deadline));
}

bool link_input_waiting() {
    if (g_port.ahead_pos < g_port.ahead_len) return true;
    int queued = 0;
    // Where the count cannot be had, the input is thrown away unseen.
    return g_port.fd >= 0 && ioctl(g_port.fd, FIONREAD, &queued) == 0 && queued > 0;
}

void link_flush_input() {
    drop_ahead();
    if (g_port.fd >= 0) line_flush_input(g_port.fd);
}

bool link_drain_input(bool (*stop)()) {
    link_flush_input();
    if (g_port.fd < 0) return true;
    const auto give_up = Clock::now() + 4 * std::chrono::milliseconds(g_port.timeout_ms);
    unsigned char sink[4096];
    for (;;) {
        if (stop()) return true;
        pollfd pfd{g_port.fd, POLLIN, 0};
        const int r = poll(&pfd, 1, g_port.timeout_ms);
        if (r < 0 && errno == EINTR) {
            if (stop()) return true;
            continue;
        }
        if (r <= 0) return r == 0;
        const ssize_t n = read(g_port.fd, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;   // nothing more will come
        if (Clock::now() >= give_up) return false;
    }
}

namespace {

sigset_t held_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void link_hold_signals() {
    if (t_hold_depth++ > 0) return;
    const sigset_t block = held_signals();
    LIB_CHECK(pthread_sigmask(SIG_BLOCK, &block, &t_saved_mask) == 0, "DosEnterMustComplete(&ul)==0");
}

void link_release_signals() {
    if (t_hold_depth == 0 || --t_hold_depth > 0) return;
    LIB_CHECK(pthread_sigmask(SIG_SETMASK, &t_saved_mask, nullptr) == 0, "DosExitMustComplete(&ul)==0");
}

uint32_t link_lock() {
    if (!g_port.access_made) return kStatusNoPort;
    LIB_CHECK(pthread_mutex_lock(&g_port.access) == 0, "DosRequestMutexSem(PDAAccess,-1)==0");
    link_hold_signals();
    return 0;
}

void link_let_signals_in() {
    if (t_hold_depth == 0) return;
    sigset_t held;
    LIB_CHECK(pthread_sigmask(SIG_SETMASK, &t_saved_mask, &held) == 0, "DosExitMustComplete(&ul)==0");
    LIB_CHECK(pthread_sigmask(SIG_SETMASK, &held, nullptr) == 0, "DosEnterMustComplete(&ul)==0");
}

void link_let_pending_signals_in() {
    if (t_hold_depth == 0) return;
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    const sigset_t ours = held_signals();
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        // Only a signal that the hold keeps back; one the caller blocked stays.
        if (sigismember(&ours, sig) && sigismember(&pending, sig) && !sigismember(&t_saved_mask, sig)) {
            link_let_signals_in();
            return;
        }
    }
}

void link_unlock() {
    LIB_CHECK(pthread_mutex_unlock(&g_port.access) == 0, "DosReleaseMutexSem(PDAAccess)==0");
    link_release_signals();
}

bool link_input_buffered() { return g_port.ahead_pos < g_port.ahead_len; }
