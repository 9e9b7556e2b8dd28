// Bytes on the line: reads and writes with deadlines, the read-ahead buffer,
// and throwing away what nobody asked for.
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "decimal.h"
#include "line.h"
#include "port.h"
#include "trace.h"

namespace {

using Clock = std::chrono::steady_clock;

struct LineState {
    int fd = -1;
    int timeout_ms = 15000;
    int32_t bps = 9600;   // the line's rate, for the line time of a reply
    // Bytes read from the line ahead of need: one read system call then
    // serves many small receives (reply codes, length fields, entries).
    std::vector<unsigned char> ahead;
    size_t ahead_pos = 0;
    size_t ahead_len = 0;
    // A request just went out: its answer cannot be there yet, so the first
    // read waits for it instead of trying (and failing) first.
    bool answer_due = false;
};

LineState g_line;

int read_timeout_env() {
    const char *v = getenv("TAVTIMEOUT");
    if (!v || !*v) return 15000;
    const int32_t hundredths = tav::parse_decimal(v);
    if (hundredths <= 0) return 15000;
    return hundredths > 2000000 ? 20000000 : hundredths * 10;
}

int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

constexpr size_t kReadAhead = 65536;
// From this size on a read goes straight into the caller's buffer.
constexpr size_t kDirectRead = 512;

size_t take_ahead(unsigned char *out, size_t count) {
    const size_t n = std::min(count, g_line.ahead_len - g_line.ahead_pos);
    if (n) memcpy(out, g_line.ahead.data() + g_line.ahead_pos, n);
    g_line.ahead_pos += n;
    return n;
}

void drop_ahead() { g_line.ahead_pos = g_line.ahead_len = 0; }

constexpr int kCancelLook = 250;   // milliseconds

// The deadline of a wait. A cancel request gives the whole rest of the run
// one time-out from the moment it came, clean-up included: every wait after
// that ends by then. A second cancel request ends every wait at once.
Clock::time_point wait_until(Clock::time_point deadline) {
    if (!link_cancel_requested()) return deadline;
    if (link_cancel_count() > 1) return Clock::now();
    const Clock::time_point cut(std::chrono::milliseconds(link_cancel_time_ms() + g_line.timeout_ms));
    return std::min(deadline, cut);
}

// Waits until the line is ready for `events`, with held signals let in
// meanwhile. False when the deadline passed, or on an error.
bool poll_ready(short events, Clock::time_point deadline) {
    for (;;) {
        int left = ms_left(wait_until(deadline));
        if (left == 0) return false;
        // A cancel requested on another thread wakes nobody here: look again
        // now and then.
        left = std::min(left, kCancelLook);
        pollfd pfd{g_line.fd, events, 0};
        int r;
        // Signals held back while the request is on the line are let in
        // while the library waits, so that a cancel is seen however slowly
        // a reply trickles in.
        if (const sigset_t *open = link_mask_before_hold()) {
            const timespec span{left / 1000, (left % 1000) * 1000000L};
            r = ppoll(&pfd, 1, &span, open);
        } else {
            r = poll(&pfd, 1, left);
        }
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        // A signal came, or the time ran out: the loop looks at both again.
    }
}

// After a read or write that moved nothing (errno says why): waits until the
// line is ready again. False on time-out or error.
bool wait_ready(short events, Clock::time_point deadline) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN) return false;
    return poll_ready(events, deadline);
}

// Moves count bytes in one direction, all of them by the deadline. The
// non-blocking call is tried first and poll waits only when it would block:
// a busy line then costs one system call per move. Reads of a payload's bulk
// go straight into the caller's buffer; small reads fill the read-ahead
// buffer, so that one call serves many small receives.
bool transfer(void *buffer, size_t count, bool writing, size_t *moved, Clock::time_point deadline) {
    *moved = 0;
    if (g_line.fd < 0) return false;
    auto *p = static_cast<unsigned char *>(buffer);
    if (!writing) *moved = take_ahead(p, count);
    if (!writing && *moved < count && g_line.answer_due) {
        g_line.answer_due = false;
        if (!poll_ready(POLLIN, deadline)) return false;
    }
    while (*moved < count) {
        ssize_t n;
        const size_t left = count - *moved;
        if (writing) {
            n = write(g_line.fd, p + *moved, left);
        } else if (left >= kDirectRead) {
            n = read(g_line.fd, p + *moved, left);
        } else {
            if (g_line.ahead.size() < kReadAhead) g_line.ahead.resize(kReadAhead);
            n = read(g_line.fd, g_line.ahead.data(), kReadAhead);
            g_line.ahead_pos = 0;
            g_line.ahead_len = n > 0 ? static_cast<size_t>(n) : 0;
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
    if (g_line.fd < 0) return false;
    int first = 0;
    while (first < count) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        const ssize_t n = writev(g_line.fd, parts + first, count - first);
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

}   // namespace

void io_attach(int fd) {
    g_line.fd = fd;
    g_line.timeout_ms = read_timeout_env();
    g_line.bps = 9600;
    drop_ahead();
}

void io_detach() {
    g_line.fd = -1;
    drop_ahead();
}

int io_fd() { return g_line.fd; }

void io_set_rate(int32_t bps) { g_line.bps = bps; }

bool port_is_open() { return g_line.fd >= 0; }

int port_timeout_ms() { return g_line.timeout_ms; }

bool link_send(const void *bytes, size_t count) {
    size_t moved = 0;
    const bool ok = transfer(const_cast<void *>(bytes), count, true, &moved, clock_point(link_deadline(count)));
    g_line.answer_due = ok;
    if (!ok) TRACE("link_send", "%d:%d\n", static_cast<int>(count), static_cast<int>(moved));
    return ok;
}

bool link_send_parts(const void *head, size_t head_size, const void *body, size_t body_size, const void *tail,
                     size_t tail_size) {
    iovec parts[3] = {{const_cast<void *>(head), head_size},
                      {const_cast<void *>(body), body_size},
                      {const_cast<void *>(tail), tail_size}};
    const bool ok = send_gathered(parts, 3, clock_point(link_deadline(head_size + body_size + tail_size)));
    g_line.answer_due = ok;
    if (!ok) TRACE("link_send", "%d\n", static_cast<int>(head_size + body_size + tail_size));
    return ok;
}

bool link_receive(void *buffer, size_t count) { return link_receive_by(buffer, count, link_deadline(count)); }

int64_t link_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

int64_t link_line_ms(size_t bytes) {
    const int64_t bps = g_line.bps > 0 ? g_line.bps : 9600;
    return (static_cast<int64_t>(bytes) * 10 * 1000 + bps - 1) / bps;
}

int64_t link_deadline(size_t bytes) { return link_now_ms() + g_line.timeout_ms + link_line_ms(bytes); }

bool link_receive_by(void *buffer, size_t count, int64_t deadline) {
    size_t moved = 0;
    return transfer(buffer, count, false, &moved, clock_point(deadline));
}

bool link_input_waiting() {
    if (g_line.ahead_pos < g_line.ahead_len) return true;
    int queued = 0;
    // Where the count cannot be had, the input is thrown away unseen.
    return g_line.fd >= 0 && ioctl(g_line.fd, FIONREAD, &queued) == 0 && queued > 0;
}

bool link_input_buffered() { return g_line.ahead_pos < g_line.ahead_len; }

void link_flush_input() {
    drop_ahead();
    if (g_line.fd >= 0) line_flush_input(g_line.fd);
}

bool link_wait_input(int64_t deadline) {
    if (g_line.ahead_pos < g_line.ahead_len) return true;
    if (g_line.fd < 0) return false;
    return poll_ready(POLLIN, clock_point(deadline));
}
