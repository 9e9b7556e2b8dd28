// Terminal line settings, kept apart because the kernel's termios2 (any bit
// rate) cannot share a translation unit with the C library's termios.
#pragma once

#include <cstdint>

// Each returns 0, or the errno of the failed call.
int line_set_speed(int fd, int32_t bps);
int line_set_framing(int fd, int data_bits, char parity, int stop_bits);
int line_set_handshake(int fd);
int line_raise_dtr(int fd);
void line_flush_input(int fd);
void line_flush_output(int fd);
int line_set_exclusive(int fd);
void line_clear_exclusive(int fd);
