// Terminal line settings, kept apart because the kernel's termios2 (any bit
// rate) cannot share a translation unit with the C library's termios.
#pragma once

#include <cstdint>

// Each returns 0, or the errno of the failed call.
int line_set_speed(int fd, int32_t bps);
int line_set_framing(int fd, int data_bits, char parity, int stop_bits);
int line_set_handshake(int fd);
// *raised tells whether the line has modem signals, so that DTR was raised.
// A DTR that was low before is lowered again by line_restore_settings.
int line_raise_dtr(int fd, bool *raised);
void line_flush_input(int fd);
void line_flush_output(int fd);
// The line's settings as they were before the library changed them
// (termios, and DTR when line_raise_dtr raised it), remembered for one port
// at a time and put back by line_restore_settings, which makes system calls
// only and so may run in a signal handler or at exit.
void line_save_settings(int fd);
void line_restore_settings(int fd);

int line_set_exclusive(int fd);
void line_clear_exclusive(int fd);

// Asks the serial driver to pass received bytes on at once instead of after
// its latency timer (many USB adapters wait 16 ms), unless TAVLOWLATENCY is
// "0". Returns what happened, for the trace: "on", "already on", "left alone"
// or "refused" (a pseudo-terminal, a plain UART). The driver's own setting
// is put back by line_restore_latency before the port is closed.
const char *line_ask_low_latency(int fd);
void line_restore_latency(int fd);
