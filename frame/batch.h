// A run over several files: how far it has come, shown after the status
// line's own text on a terminal (file n of N, bytes so far of the total, the
// measured rate and the time left), and the run over its items, where the
// first failure decides the exit code. The programs that take several files
// share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pda.h"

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
// first, then the bytes, then the time left), and at the last the count
// stands alone as "n/N".
std::string tool_batch_text(int file, int files, int64_t done, int64_t total, double seconds, size_t room);

// A file that a device pattern names: its path and the device's record.
struct tool_match {
    std::string path;
    pda_finddata entry;
};
// Whether the name part of a device path (after its last "\") holds "*" or "?".
bool tool_is_pattern(const char *path);
// Adds the entries that listing `pattern` gives to `entries`, in the
// listing's order; `until_agreed` (a copy checked with /V) lists again until
// two listings agree, a third deciding once. 0, the failed listing's status,
// or kStatusCopyDiffers when no two listings agree.
uint32_t tool_list_entries(const char *pattern, bool until_agreed, std::vector<pda_finddata> &entries);
// Adds to `files` the files (no folders) that the device pattern names, as
// the lister shows them, in the listing's order (with `until_agreed` as in
// tool_list_entries). A pattern that names no file is said ("PROGRAM: no
// file on the device matches PATTERN") and gives tav::kStatusNoEntry;
// listings that do not agree say so; a failed listing is reported; a cancel
// gives tav::kStatusInterrupted.
uint32_t tool_list_matches(const char *pattern, std::vector<tool_match> &files, bool until_agreed = false);

// What a run over several items came to.
struct tool_tally {
    int count = 0;        // items
    int done = 0;         // carried out (or, in a dry run, found to be carried out)
    int skipped = 0;      // left out as up to date
    int failed = 0;       // failed or left untried
    uint32_t first = 0;   // the status of the first failure, or 0
};

// Runs `each` on the items 0 to count-1 in turn, until Ctrl-C, a
// termination signal, or two items in a row that end in a time-out (the
// device has stopped answering). An item that fails is named on stderr
// ("PROGRAM: NAME not VERB", NAME from `name`) and the run goes on; items
// left untried count as failed too, and at the end a line says how many
// failed. The programs that take several items, names or matches all run
// them through here.
tool_tally tool_each_item(int count, const char *verb, const std::function<std::string(int)> &name,
                          const std::function<uint32_t(int)> &each);
// Called by an item of tool_each_item that leaves itself out because its
// copy is up to date: it counts as skipped. Returns 0.
uint32_t tool_item_skip();

// "\tN files VERB[, M up to date]\n" on stdout; in a dry run "N files
// would be VERB".
void tool_summary(const tool_tally &tally, const char *verb, bool dry_run);

// Whether a copy is due where --update copies only what changed: the
// destination is missing, its size differs, or the source is newer. The
// device keeps times in steps of two seconds, so times closer than that
// count as the same. Times are the PC's (seconds since 1970 in UTC).
bool tool_copy_due(bool dest_exists, int64_t source_size, int64_t source_time, int64_t dest_size, int64_t dest_time);
