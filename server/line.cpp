#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

struct Rate {
    long bps;
    speed_t code;
};

const Rate kRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool speed_code(long bps, speed_t &code) {
    for (const Rate &r : kRates)
        if (r.bps == bps) {
            code = r.code;
            return true;
        }
    return false;
}

bool make_raw(int fd, long bps) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(HUPCL | CRTSCTS | CSTOPB | PARENB);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t code;
    if (speed_code(bps, code)) cfsetspeed(&t, code);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

long long now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A client that claimed the pseudo-terminal for exclusive use leaves the
// claim behind when it closes (our own slave keeps the terminal alive), and
// the next client could not open it: release the claim once a client closes.
void release_claim(Line &line) {
    char buf[4096];
    while (read(line.watch_fd, buf, sizeof buf) > 0) {}
    ++line.closes;
    line_release_claim(line);
}

// Waits for `events` on the line with the termination signals unblocked, so
// that a signal can never slip in between the check of `stop` and the wait.
int wait_for(Line &line, short events, int timeout_ms, short *revents = nullptr) {
    // The mask is set once at start-up: asking for it on every wait would
    // cost a system call per read.
    static const sigset_t open = [] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        sigdelset(&mask, SIGTERM);
        sigdelset(&mask, SIGINT);
        return mask;
    }();
    for (;;) {
        pollfd p[2] = {{line.fd, events, 0}, {line.watch_fd, POLLIN, 0}};
        timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        int rc = ppoll(p, line.watch_fd >= 0 ? 2 : 1, timeout_ms < 0 ? nullptr : &ts, &open);
        if (rc > 0 && line.watch_fd >= 0 && p[1].revents) {
            release_claim(line);
            if (!p[0].revents) continue;
        }
        if (rc > 0 && (p[0].revents & (POLLERR | POLLNVAL))) return -1;
        if (revents) *revents = rc > 0 ? p[0].revents : 0;
        return rc;
    }
}

}   // namespace

bool line_open_pty(Line &line, std::string &error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
        if (master >= 0) close(master);
        return false;
    }
    char name[256];
    if (ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + strerror(errno);
        close(master);
        return false;
    }
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || !make_raw(slave, 9600)) {
        error = std::string("cannot set up ") + name + ": " + strerror(errno);
        if (slave >= 0) close(slave);
        close(master);
        return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    line.watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (line.watch_fd >= 0 && inotify_add_watch(line.watch_fd, name, IN_CLOSE) < 0) {
        close(line.watch_fd);
        line.watch_fd = -1;
    }
    line.fd = master;
    line.keep_fd = slave;
    line.is_pty = true;
    line.path = name;
    return true;
}

bool line_open_port(Line &line, const std::string &path, std::string &error) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || !isatty(fd) || !make_raw(fd, 9600)) {
        error = "cannot open " + path + ": " + strerror(fd < 0 ? errno : ENOTTY);
        if (fd >= 0) close(fd);
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    line.fd = fd;
    line.is_pty = false;
    line.path = path;
    return true;
}

void line_close(Line &line) {
    if (line.fd >= 0) {
        if (!line.is_pty) tcflush(line.fd, TCOFLUSH);   // never hang on held output
        close(line.fd);
    }
    if (line.keep_fd >= 0) close(line.keep_fd);
    if (line.watch_fd >= 0) close(line.watch_fd);
    line.fd = line.keep_fd = line.watch_fd = -1;
}

void line_release_claim(Line &line) {
    if (line.is_pty) ioctl(line.keep_fd, TIOCNXCL);
}

bool line_speed_supported(const Line &line, long bps) {
    speed_t code;
    return line.is_pty || speed_code(bps, code);
}

void line_set_speed(Line &line, long bps) {
    if (line.is_pty) return;
    // The acknowledgement must leave at the old rate: wait (bounded) for the
    // output queue to empty before switching.
    long long deadline = now_ms() + 2000;
    int pending = 0;
    while (ioctl(line.fd, TIOCOUTQ, &pending) == 0 && pending > 0 && now_ms() < deadline) usleep(1000);
    make_raw(line.fd, bps);
}

long line_read(Line &line, unsigned char *buf, size_t cap, int timeout_ms, volatile sig_atomic_t &stop, bool more_due) {
    // A frame larger than the terminal's input buffer arrives in pieces, each
    // passed on as the previous one is read; a read (which waits for a piece
    // already on its way) saves a poll and a wake-up per piece.
    if (more_due && !stop) {
        ssize_t got = read(line.fd, buf, cap);
        if (got > 0) return got;
    }
    for (;;) {
        if (stop) return -1;
        int rc = wait_for(line, POLLIN, timeout_ms);
        if (stop) return -1;
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) return 0;
        ssize_t got = read(line.fd, buf, cap);
        if (got > 0) return got;
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // A hang-up on a real port: wait for the next caller instead of spinning.
        if (got == 0 || errno == EIO) {
            usleep(100000);
            return 0;
        }
        return -1;
    }
}

bool line_write(Line &line, const std::string &bytes, volatile sig_atomic_t &stop) {
    return line_write(line, {std::string_view(bytes)}, stop);
}

bool line_write(Line &line, std::initializer_list<std::string_view> parts, volatile sig_atomic_t &stop) {
    // The parts go out in one gathered write, without copying them together.
    iovec iov[8];
    if (parts.size() > 8) return false;
    int count = 0;
    for (std::string_view part : parts)
        if (!part.empty()) iov[count++] = {const_cast<char *>(part.data()), part.size()};
    int first = 0;
    long long deadline = now_ms() + 30000;
    while (first < count) {
        if (stop) return false;
        ssize_t w = writev(line.fd, iov + first, count - first);
        if (w > 0) {
            for (size_t moved = static_cast<size_t>(w); moved > 0 && first < count;) {
                const size_t n = std::min(moved, iov[first].iov_len);
                iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + n;
                iov[first].iov_len -= n;
                moved -= n;
                if (iov[first].iov_len == 0) ++first;
            }
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        wait_for(line, POLLOUT, static_cast<int>(left < 200 ? left : 200));
    }
    return true;
}

void line_pause(Line &line, long ms, volatile sig_atomic_t &stop) {
    // Counted in microseconds and rounded up, so that a pause is never
    // shorter than asked (whole milliseconds could cut it by almost one).
    const long long deadline = now_us() + ms * 1000LL;
    for (long long left = ms * 1000LL; left > 0 && !stop; left = deadline - now_us())
        wait_for(line, 0, static_cast<int>(std::min<long long>((left + 999) / 1000, 200)));
}

void line_stream(Line &line, std::string (*more)(long &), long byte_ms, volatile sig_atomic_t &stop) {
    const unsigned closes = line.closes;
    std::string pending;
    long made = 0;
    while (!stop && line.closes == closes) {
        if (pending.empty()) pending = more(made);
        ssize_t w = write(line.fd, pending.data(), byte_ms > 0 ? 1 : pending.size());
        if (w > 0) pending.erase(0, static_cast<size_t>(w));
        else if (w < 0 && errno != EAGAIN && errno != EINTR) return;
        // Waits for the pace, or for room on the line; any input ends the stream.
        short revents = 0;
        int wait_ms = byte_ms > 0 ? static_cast<int>(byte_ms) : (w > 0 ? 0 : 100);
        int rc = wait_for(line, static_cast<short>(POLLIN | (byte_ms > 0 || w > 0 ? 0 : POLLOUT)), wait_ms, &revents);
        if (rc < 0 && errno != EINTR) return;
        if (revents & POLLIN) return;
    }
}
