// A run over several files: how far it has come, shown after the status
// line's own text on a terminal (file n of N, bytes so far of the total, the
// measured rate and the time left), and the run over its items, where the
// first failure decides the exit code. The programs that take several files
// share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The count of a run: `files` files of `bytes` bytes in all (a file whose
// size is not known yet counts 0). Until tool_batch_end the status line
// shows the run's progress: always when it has several files, else once the
// file has taken a second.
void tool_batch_begin(int files, int64_t bytes);
// The next file starts: `size` bytes, of which the count had `planned`.
void tool_batch_file(int64_t size, int64_t planned);
// The library's transfer of the current file reached `percent` (a transfer
// that starts again, such as a check that reads the copy back, takes nothing
// back).
void tool_batch_transfer(int32_t percent);
// The current file has ended; the bytes it did not move leave the total.
void tool_batch_file_end();
void tool_batch_end();

// What follows the status text now, in at most `room` columns; empty when
// nothing does.
std::string tool_batch_status(size_t room);
// The text itself: file `file` of `files`, `done` of `total` bytes after
// `seconds`; a piece that does not fit in `room` is left out (the rate
// first, then the bytes, then the time left).
std::string tool_batch_text(int file, int files, int64_t done, int64_t total, double seconds, size_t room);

// Runs `each` on the items 0 to count-1 in turn, until Ctrl-C, a
// termination signal, or two items in a row that end in a time-out (the
// device has stopped answering). An item that fails is named on stderr
// ("PROGRAM: NAME not VERB", NAME from `name`) and the run goes on; items
// left untried count as failed too, and at the end a line says how many
// failed.
// The status of the first failure, or 0.
uint32_t tool_each_item(int count, const char *verb, const std::function<std::string(int)> &name,
                        const std::function<uint32_t(int)> &each);
