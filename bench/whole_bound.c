/* The whole-program bound of one copy over a pseudo-terminal: a fresh bare
 * process that makes what a whole tavget or tavput must make and nothing
 * more: seven small set-up and close exchanges, then the stop-and-wait
 * chunks, its device side reading or writing DEVFILE and its PC side writing
 * or reading PCFILE (a new file, no sync). Time it from outside, as a whole
 * process, like the program it bounds.
 *   bench_whole_bound get|put CHUNK DEVFILE PCFILE
 *   (get: DEVFILE to PCFILE; put: PCFILE to DEVFILE)
 * With BENCH_DEVICE_CPU in the environment the device side runs on that CPU,
 * as tavserve does in bench_transfer; the PC side stays where it started. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

enum { SETUP_EXCHANGES = 7, SMALL_REQUEST = 30, SMALL_REPLY = 8, CHUNK_REQUEST_EXTRA = 30, CHUNK_REPLY_EXTRA = 5 };

static void make_raw(int fd) {
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

/* Reads (or writes) all n bytes, as the blocking loops of a bare program do. */
static void move_all(int fd, char *buf, size_t n, int reading) {
    for (size_t done = 0; done < n;) {
        ssize_t r = reading ? read(fd, buf + done, n - done) : write(fd, buf + done, n - done);
        if (r <= 0) {
            perror(reading ? "read" : "write");
            _exit(1);
        }
        done += (size_t)r;
    }
}

static void read_all(int fd, char *buf, size_t n) { move_all(fd, buf, n, 1); }
static void write_all(int fd, const char *buf, size_t n) { move_all(fd, (char *)buf, n, 0); }

static void to_device_cpu(void) {
    const char *cpu = getenv("BENCH_DEVICE_CPU");
    if (cpu == NULL || *cpu == '\0') return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(atoi(cpu), &set);
    sched_setaffinity(0, sizeof set, &set);
}

int main(int argc, char **argv) {
    if (argc != 5 || (strcmp(argv[1], "get") != 0 && strcmp(argv[1], "put") != 0) || atol(argv[2]) <= 0) {
        fprintf(stderr, "usage: bench_whole_bound get|put CHUNK DEVFILE PCFILE\n");
        return 2;
    }
    const int get = strcmp(argv[1], "get") == 0;
    const size_t chunk = (size_t)atol(argv[2]);
    const int source = open(get ? argv[3] : argv[4], O_RDONLY);
    struct stat st;
    if (source < 0 || fstat(source, &st) != 0) {
        perror("source");
        return 1;
    }
    const int target = open(get ? argv[4] : argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (target < 0) {
        perror("target");
        return 1;
    }
    const long total = (long)st.st_size, chunks = (long)((st.st_size + (off_t)chunk - 1) / (off_t)chunk);
    int master, slave;
    if (openpty(&master, &slave, NULL, NULL, NULL) != 0) {
        perror("openpty");
        return 1;
    }
    make_raw(master);
    make_raw(slave);
    char *buf = malloc(chunk + 64);
    if (buf == NULL) return 1;
    memset(buf, 'x', chunk + 64);

    const pid_t device = fork();
    if (device < 0) return 1;
    if (device == 0) {
        to_device_cpu();
        close(slave);
        for (int i = 0; i < SETUP_EXCHANGES; ++i) {
            read_all(master, buf, SMALL_REQUEST);
            write_all(master, buf, SMALL_REPLY);
        }
        for (long i = 0; i < chunks; ++i) {
            const size_t len = i == chunks - 1 ? (size_t)(total - i * (long)chunk) : chunk;
            const off_t at = (off_t)i * (off_t)chunk;
            if (get) {
                read_all(master, buf, SMALL_REQUEST);
                if (pread(source, buf + CHUNK_REPLY_EXTRA, len, at) != (ssize_t)len) _exit(1);
                write_all(master, buf, len + CHUNK_REPLY_EXTRA);
            } else {
                read_all(master, buf, len + CHUNK_REQUEST_EXTRA);
                if (pwrite(target, buf + CHUNK_REQUEST_EXTRA, len, at) != (ssize_t)len) _exit(1);
                write_all(master, buf, CHUNK_REPLY_EXTRA);
            }
        }
        /* Holds the pty open until the PC side is done: its close ends the read. */
        ssize_t end = read(master, buf, 1);
        (void)end;
        _exit(0);
    }
    close(master);
    for (int i = 0; i < SETUP_EXCHANGES; ++i) {
        write_all(slave, buf, SMALL_REQUEST);
        read_all(slave, buf, SMALL_REPLY);
    }
    for (long i = 0; i < chunks; ++i) {
        const size_t len = i == chunks - 1 ? (size_t)(total - i * (long)chunk) : chunk;
        if (get) {
            write_all(slave, buf, SMALL_REQUEST);
            read_all(slave, buf, len + CHUNK_REPLY_EXTRA);
            if (write(target, buf + CHUNK_REPLY_EXTRA, len) != (ssize_t)len) return 1;
        } else {
            if (read(source, buf + CHUNK_REQUEST_EXTRA, len) != (ssize_t)len) return 1;
            write_all(slave, buf, len + CHUNK_REQUEST_EXTRA);
            read_all(slave, buf, CHUNK_REPLY_EXTRA);
        }
    }
    close(slave);
    int status = 0;
    waitpid(device, &status, 0);
    return status == 0 ? 0 : 1;
}
