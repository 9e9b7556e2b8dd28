// The serial port, its locks and raw byte I/O: the lowest layer of the
// library. Claiming and setting up the port (claim.cpp), moving bytes within
// deadlines (io.cpp), and the request lock with the signal hold and the
// cancel request (lock.cpp).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

// ---- the port (claim.cpp) ----

// Opens and claims the port a TAVDEV value names (null: the default port).
// 0, PDA_ERR_PORTBUSY when another process holds it, or a system status.
uint32_t port_open(const char *port_name);
int port_setup(const char *bps_text, int32_t default_bps, char parity, int data_bits, int stop_bits);
int port_set_speed(int32_t bps);
void port_close();
// Leaves the port's settings as they were before port_open, without
// closing it: for an exit that skips port_close (registered with atexit;
// run by a failed internal check). Safe in a signal handler.
void port_restore_at_exit();
// Adopts an open descriptor as the port without claim or set-up (tests, fuzzing).
void port_attach_fd(int fd);

// ---- bytes on the line (io.cpp) ----

bool port_is_open();
// Milliseconds of the read and write time-out in force.
int port_timeout_ms();

// Each exchange has an overall deadline: the time-out plus the time the
// line needs for the bytes (10 bits a byte at the line's rate), however
// steadily they trickle in. A cancel request that comes meanwhile cuts the
// exchange one time-out later at the latest. Both return true only when all
// `count` bytes moved; both send functions start a new exchange.
bool link_send(const void *bytes, size_t count);
bool link_receive(void *buffer, size_t count);
// link_send of three parts in a row, without joining them first.
bool link_send_parts(const void *head, size_t head_size, const void *body, size_t body_size, const void *tail,
                     size_t tail_size);

// Receives count bytes that must all have arrived by `deadline`, a point of
// link_now_ms's clock.
bool link_receive_by(void *buffer, size_t count, int64_t deadline);
// Milliseconds of a monotonic clock.
int64_t link_now_ms();
// The time the line needs for `bytes`, in milliseconds, rounded up.
int64_t link_line_ms(size_t bytes);
// Now plus the time-out plus the line time of `bytes`.
int64_t link_deadline(size_t bytes);

// Whether bytes that nobody has asked for wait on the line (read ahead, or
// still in the system's input queue).
bool link_input_waiting();
// Whether bytes already read from the line wait in the read-ahead buffer.
bool link_input_buffered();
// Throws away what the device has sent and nobody has read yet.
void link_flush_input();
// Waits until bytes can be read, or `deadline` (link_now_ms's clock)
// passes; a cancel request cuts the wait as it cuts an exchange. True when
// bytes wait.
bool link_wait_input(int64_t deadline);

// ---- the request lock, signals and the cancel request (lock.cpp) ----

// Takes the request lock and holds back break and termination signals until
// link_unlock. Returns 0, or the not-ready status (nothing taken) when no
// port is open.
uint32_t link_lock();
void link_unlock();
// Inside the lock: lets signals that came meanwhile be handled now.
void link_let_signals_in();
// The same, at the cost of one check when none came.
void link_let_pending_signals_in();
// Holds break and termination signals back across several locked steps (a
// whole transfer), until the matching release; link_lock and link_unlock
// then leave the mask alone. Nests.
void link_hold_signals();
void link_release_signals();
// While signals are held: the mask from before the hold, to wait with;
// else null.
const sigset_t *link_mask_before_hold();

// Records a cancel request; safe in a signal handler. It stays for the life
// of the process: long operations stop at their next chunk or record, and
// every wait on the line ends one time-out after the first request at the
// latest, whatever comes after it (clean-up included); after a second
// request every wait ends at once.
void link_cancel();
bool link_cancel_requested();
// How many cancel requests came, and when the first came (link_now_ms's clock).
int link_cancel_count();
int64_t link_cancel_time_ms();
