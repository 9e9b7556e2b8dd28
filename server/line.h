// The emulator's end of the serial line: a new pseudo-terminal or a tty.
#pragma once

#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

struct Line {
    int fd = -1;         // read and written by the emulator
    int keep_fd = -1;    // our own open slave, so the master never sees a hang-up
    int watch_fd = -1;   // tells when a client closes the slave
    bool is_pty = false;
    std::string path;   // what a client opens
    int initial_bps = 9600;
    unsigned closes = 0;   // how often a client has closed the line
};

// Creates a pseudo-terminal; false with a message in `error`.
bool line_open_pty(Line &line, std::string &error);
// Opens an existing tty at 9600 bit/s, 8N1, raw.
bool line_open_port(Line &line, const std::string &path, std::string &error);
void line_close(Line &line);

// Drops a client's claim of the pseudo-terminal for exclusive use, so that
// the next client can open it.
void line_release_claim(Line &line);

// Whether the line can run at bps (always on a pseudo-terminal).
bool line_speed_supported(const Line &line, long bps);
// Switches a tty to bps after the pending output has gone; nothing on a pty.
void line_set_speed(Line &line, long bps);

// Waits up to timeout_ms for input and reads what is there. Returns the
// number of bytes, 0 on time-out, -1 when `stop` was raised or on error.
// Termination signals are blocked outside this wait. With `more_due` (the
// rest of a frame is on its way) the read is tried before the wait.
long line_read(Line &line, unsigned char *buf, size_t cap, int timeout_ms, volatile sig_atomic_t &stop,
               bool more_due = false);
// Writes all bytes; false when the line stays blocked for 30 s or `stop` is raised.
bool line_write(Line &line, const std::string &bytes, volatile sig_atomic_t &stop);
// The same for up to 8 parts written as one stream, without joining them first.
bool line_write(Line &line, std::initializer_list<std::string_view> parts, volatile sig_atomic_t &stop);

// Waits ms milliseconds without reading the line; input stays for later.
void line_pause(Line &line, long ms, volatile sig_atomic_t &stop);

// Sends the bytes that `more` makes, without end (one every byte_ms
// milliseconds, or as fast as the line takes them when 0), until the client
// sends anything or closes the line, or `stop` is raised.
void line_stream(Line &line, std::string (*more)(long &), long byte_ms, volatile sig_atomic_t &stop);
