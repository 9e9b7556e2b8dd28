// Claiming the port, setting up its line, and leaving it as it was found.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "decimal.h"
#include "io.h"
#include "line.h"
#include "lock.h"
#include "lockfile.h"
#include "pda.h"
#include "port.h"
#include "portname.h"
#include "syserr.h"
#include "trace.h"

namespace {

constexpr size_t kMaxPortName = 69;   // longer names are refused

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

// Puts back what the library changed on the port: the line's settings, DTR,
// the driver's latency, the claim for exclusive use. System calls only, so
// that it can run at exit and on the way out of an internal check.
void leave_line(int fd) {
    // Output held back by flow control would make close wait; drop it.
    line_flush_output(fd);
    line_restore_settings(fd);
    // The claim would outlive us where another opener keeps the line open.
    line_clear_exclusive(fd);
    line_restore_latency(fd);
}

}   // namespace

uint32_t port_open(const char *port_name) {
    if (!port_name) port_name = tav::kDefaultPortName;
    if (port_is_open()) return PDA_ERR_PORTBUSY;
    if (strlen(port_name) > kMaxPortName) return tav::kStatusTooLong;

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
    lock_create();
    // What the line was like before, so that the port is left as it was
    // found however the process ends.
    line_save_settings(fd);
    static bool restore_registered = false;
    if (!restore_registered) restore_registered = atexit(port_restore_at_exit) == 0;
    check_at_failure(port_restore_at_exit);
    line_set_exclusive(fd);
    io_attach(fd);
    return 0;
}

void port_attach_fd(int fd) {
    lock_create();
    io_attach(fd);
}

int port_set_speed(int32_t bps) {
    TRACE("port_set_speed", "%d\n", bps);
    if (!port_is_open() || line_set_speed(io_fd(), bps) != 0) {
        TRACE("port_set_speed", "bitrate error\n");
        fputs("\nBitrate error", stderr);
        fflush(stderr);
        return 1;
    }
    io_set_rate(bps);
    return 0;
}

int port_setup(const char *bps_text, int32_t default_bps, char parity, int data_bits, int stop_bits) {
    int32_t bps = default_bps;
    if (bps_text) {
        const int32_t v = tav::parse_decimal(bps_text);
        if (v != 0) bps = v;
    }
    if (port_set_speed(bps) != 0) return 1;
    const int fd = io_fd();
    if (int e = line_set_framing(fd, data_bits, parity, stop_bits)) {
        fprintf(stderr, "Line characteristics error: %d\n", static_cast<int>(tav::sys_status_from_errno(e)));
        return 1;
    }
    if (int e = line_set_handshake(fd)) {
        fprintf(stderr, "Device control block error: %d\n", static_cast<int>(tav::sys_status_from_errno(e)));
        return 1;
    }
    bool raised = false;
    if (int e = line_raise_dtr(fd, &raised)) {
        fprintf(stderr, "Modem control error: %d\n", static_cast<int>(tav::sys_status_from_errno(e)));
        return 1;
    }
    TRACE("port_setup", "low latency %s\n", line_ask_low_latency(fd));
    // A device may answer DTR with a few stray bytes: give them a moment to
    // arrive before the flush. A line without modem signals has none.
    if (raised) {
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    link_flush_input();
    return 0;
}

void port_restore_at_exit() {
    if (port_is_open()) leave_line(io_fd());
}

void port_close() {
    const int fd = io_fd();
    if (fd >= 0) {
        leave_line(fd);
        LIB_CHECK(close(fd) == 0, "rc==0");
    }
    io_detach();
    lockfile_release();
    lock_destroy();
}
