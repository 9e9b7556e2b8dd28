// The open line that byte I/O works on, as claim.cpp hands it over.
#pragma once

#include <cstdint>

// Byte I/O on fd from now on: the time-out from TAVTIMEOUT, the rate 9600,
// nothing read ahead.
void io_attach(int fd);
// No line any more; what was read ahead is dropped.
void io_detach();
// The line's descriptor, -1 when there is none.
int io_fd();
// The line's rate, for the line time of what crosses it.
void io_set_rate(int32_t bps);
