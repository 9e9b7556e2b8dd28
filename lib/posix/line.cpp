#include "line.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/serial.h>

// <sys/ioctl.h> would pull in the C library's termios; declare the call alone.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

int get2(int fd, termios2 *t) { return ioctl(fd, TCGETS2, t) == 0 ? 0 : errno; }

// tcsetattr-style calls succeed when any part of the change was made, so the
// settings are read back and compared.
int set2(int fd, const termios2 &want, bool (*same)(const termios2 &, const termios2 &)) {
    if (ioctl(fd, TCSETS2, &want) != 0) return errno;
    termios2 got{};
    if (int e = get2(fd, &got)) return e;
    return same(want, got) ? 0 : EINVAL;
}

}   // namespace

int line_set_speed(int fd, int32_t bps) {
    if (bps <= 0) return EINVAL;
    termios2 t{};
    if (int e = get2(fd, &t)) return e;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = static_cast<speed_t>(bps);
    t.c_ospeed = static_cast<speed_t>(bps);
    return set2(fd, t, [](const termios2 &a, const termios2 &b) { return a.c_ospeed == b.c_ospeed; });
}

int line_set_framing(int fd, int data_bits, char parity, int stop_bits) {
    termios2 t{};
    if (int e = get2(fd, &t)) return e;
    // Raw bytes: no echo, no canonical input, no translation in either direction.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (parity) {
    case 'O':
    case 'o': t.c_cflag |= PARENB | PARODD; break;
    case 'E':
    case 'e': t.c_cflag |= PARENB; break;
    case 'M':
    case 'm': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S':
    case 's': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (stop_bits == 2) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return set2(fd, t, [](const termios2 &a, const termios2 &b) {
        const tcflag_t mask = CSIZE | PARENB | PARODD | CSTOPB;
        return (a.c_cflag & mask) == (b.c_cflag & mask) && (a.c_lflag & ICANON) == (b.c_lflag & ICANON);
    });
}

int line_set_handshake(int fd) {
    termios2 t{};
    if (int e = get2(fd, &t)) return e;
    t.c_cflag |= CRTSCTS | CLOCAL | CREAD;
    t.c_cflag &= ~HUPCL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    return set2(fd, t, [](const termios2 &a, const termios2 &b) {
        const tcflag_t mask = CLOCAL | CREAD | HUPCL;
        return (a.c_cflag & mask) == (b.c_cflag & mask) && (b.c_iflag & (IXON | IXOFF)) == 0;
    });
}

namespace {

constexpr int kDtr = 0x002;   // TIOCM_DTR, whose header clashes with termios2

// What line_save_settings found on the port it was given.
struct SavedLine {
    int fd = -1;
    termios2 settings{};
    bool lower_dtr = false;   // DTR was low until line_raise_dtr raised it
};
SavedLine g_saved;

}   // namespace

void line_save_settings(int fd) {
    g_saved = SavedLine{};
    if (get2(fd, &g_saved.settings) == 0) g_saved.fd = fd;
}

void line_restore_settings(int fd) {
    if (fd < 0 || fd != g_saved.fd) return;
    ioctl(fd, TCSETS2, &g_saved.settings);
    if (g_saved.lower_dtr) {
        int bits = kDtr;
        ioctl(fd, TIOCMBIC, &bits);
    }
    g_saved.fd = -1;
}

int line_raise_dtr(int fd, bool *raised) {
    int bits = 0;
    *raised = false;
    const bool was_low = ioctl(fd, TIOCMGET, &bits) == 0 && !(bits & kDtr);
    bits = kDtr;
    if (ioctl(fd, TIOCMBIS, &bits) == 0) {
        *raised = true;
        if (fd == g_saved.fd && was_low) g_saved.lower_dtr = true;
        return 0;
    }
    // A line without modem signals (a pseudo-terminal) has nothing to raise.
    if (errno == ENOTTY || errno == EINVAL) return 0;
    return errno;
}

void line_flush_input(int fd) { ioctl(fd, TCFLSH, TCIFLUSH); }
void line_flush_output(int fd) { ioctl(fd, TCFLSH, TCOFLUSH); }

int line_set_exclusive(int fd) { return ioctl(fd, TIOCEXCL) == 0 ? 0 : errno; }
void line_clear_exclusive(int fd) { ioctl(fd, TIOCNXCL); }

namespace {

// The port whose driver we switched to low latency; it was off before.
int g_low_latency_fd = -1;

}   // namespace

const char *line_ask_low_latency(int fd) {
    const char *setting = getenv("TAVLOWLATENCY");
    if (setting && strcmp(setting, "0") == 0) return "left alone";
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return "refused";
    if (serial.flags & ASYNC_LOW_LATENCY) return "already on";
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) != 0) return "refused";
    // Some drivers accept the call and ignore the flag.
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || !(serial.flags & ASYNC_LOW_LATENCY)) return "refused";
    g_low_latency_fd = fd;
    return "on";
}

void line_restore_latency(int fd) {
    if (fd < 0 || fd != g_low_latency_fd) return;
    g_low_latency_fd = -1;
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}
