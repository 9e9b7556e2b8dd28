// The frame's few contacts with the operating system: break signals, the
// time zone, the order of the two console streams and system error texts.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

// Routes SIGINT and SIGQUIT to handler for the rest of the process; system
// calls that the signal interrupts are restarted.
void sys_catch_break(void (*handler)(int));

// Routes SIGTERM, SIGHUP and SIGPIPE (a reader that went away) to handler.
void sys_catch_termination(void (*handler)(int));

// Reads one byte of standard input for a person's answer: the byte, or -1 at
// the end of input, on an error, or once `stop` is set by a signal handler,
// which ends the wait at once.
int sys_read_key(volatile sig_atomic_t &stop);
// Ends the process by sig's default action.
[[noreturn]] void sys_die_by(int sig);

// Sets up the local time zone from TZ; an unset or empty TZ means UTC.
void sys_init_timezone();

// Asks what the standard streams are: whether each is a terminal and
// whether stdout and stderr reach the same file or terminal. The start of a
// run asks once; whoever moves the streams afterwards asks again.
void sys_console_probe();

// Writes out what stdout still holds when stdout and stderr reach the same
// file or terminal, so that a text that follows on the unbuffered stderr
// lands after it. Apart, each stream keeps its own order and stdout its
// buffer.
void sys_sync_stdout();
// Writes out what a terminal's stdout holds: at each step of the library,
// so that no line waits for the end of a long transfer.
void sys_stdout_catch_up();

// When stderr is a terminal: every write to it from now on first goes to
// `before` with its bytes, which may write ahead of them (through
// sys_write_stderr, which passes by it). So that no text written to the
// terminal lands on a status line's remains, whoever writes it.
void sys_guard_stderr(void (*before)(const char *data, size_t size));
// Writes to stderr, past the guard: the status line's own texts.
void sys_write_stderr(const char *data, size_t size);

// "SYS%04d: " and the text of the errno that a system status came from.
std::string sys_error_text(uint32_t status);

// Whether the descriptor is a terminal; for the standard streams, as
// sys_console_probe found them.
bool sys_is_terminal(int fd);
// The columns of the terminal fd; 80 when it does not say.
int sys_terminal_columns(int fd);
// Whether standard stream fd is /dev/null, as sys_console_probe found it.
bool sys_is_null(int fd);

// The characters of the PC text that the device's code page has no place
// for, each once and in the PC's own character set; none when either set
// has no converter.
std::vector<std::string> sys_chars_missing_in(const std::string &text, uint32_t codepage);
