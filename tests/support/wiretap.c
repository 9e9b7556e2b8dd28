/* wiretap: a line between a program and the device that keeps a copy of
 * every byte. Opens the device's port PORT, makes a pseudo-terminal for the
 * program, prints its path and relays bytes both ways at once, appending what
 * the program sends to OUT.pc and what the device sends to OUT.dev. Runs until
 * it is killed.
 * Usage: wiretap PORT OUT                                                    */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static void raw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

static int write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            struct pollfd out = {fd, POLLOUT, 0};
            poll(&out, 1, 100);
            continue;
        }
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: wiretap PORT OUT\n");
        return 2;
    }
    int device = open(argv[1], O_RDWR | O_NOCTTY);
    int master, slave;
    char name[128];
    if (device < 0 || openpty(&master, &slave, name, NULL, NULL) != 0) {
        perror("wiretap");
        return 1;
    }
    raw(device);
    raw(slave);
    /* The slave stays open here too, so that the line never hangs up
     * between two programs. */
    char path[4096];
    snprintf(path, sizeof path, "%s.pc", argv[2]);
    int log_pc = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    snprintf(path, sizeof path, "%s.dev", argv[2]);
    int log_dev = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_pc < 0 || log_dev < 0) {
        perror("wiretap");
        return 1;
    }
    printf("%s\n", name);
    fflush(stdout);
    char buf[65536];
    for (;;) {
        struct pollfd p[2] = {{master, POLLIN, 0}, {device, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) return 1;
        if ((p[1].revents & (POLLHUP | POLLERR)) && !(p[1].revents & POLLIN)) return 0; /* the device is gone */
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) continue;
            int to = i == 0 ? device : master, log = i == 0 ? log_pc : log_dev;
            if (write_all(log, buf, (size_t)n) != 0 || write_all(to, buf, (size_t)n) != 0) return 1;
        }
    }
}
