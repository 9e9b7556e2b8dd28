// The one-line status display that the library's progress reports drive.
#include "tool.h"

#include <cstdio>

#include "posix/sys.h"

namespace {

// Padded so that the visible part is 33 columns for values of up to two digits.
constexpr const char *kProgressTexts[] = {
    "Completed successfully           \r",
    "Error recieved: retrying (%d)    \r",
    "Error recieved; retrieving text  \r",
    "Failed                           \r",
    "Opening link                     \r",
    "Setting baudrate: %d             \r",
    "Closing link                     \r",
    "Reading file data (%d)           \r",
    "Transferred %d%%                  \r",
    "Error retrieving error-text      \r",
    "Renaming                         \r",
    "Copying                          \r",
    "Deleting                         \r",
    "Opening                          \r",
    "Closing                          \r",
    "Setting attributes               \r",
    "Setting date/time                \r",
    "Querying file data               \r",
    "Creating directory               \r",
    "Removing directory               \r",
    "Querying machine capabilities    \r",
    "Querying drive information       \r",
};
constexpr int kProgressCodes = sizeof kProgressTexts / sizeof kProgressTexts[0];

constexpr char kBlankLine[80] =
    "                                                                               ";
static_assert(sizeof kBlankLine == 80 && kBlankLine[78] == ' ');

} // namespace

void tool_progress(int32_t code, int32_t value) {
    // A successful end leaves the last text standing and any line end owed.
    if (code <= PDA_PG_DONE || code >= kProgressCodes) return;
    if (tool_newline_pending) {
        std::fputc('\n', stdout);
        tool_newline_pending = 0;
    }
    if (tool_show_progress) {
        sys_sync_stdout();
        std::fprintf(stderr, kProgressTexts[code], value);
    }
}

void tool_clear_line() {
    if (!tool_show_progress) return;
    sys_sync_stdout();
    std::fprintf(stderr, "\r%s\r", kBlankLine);
}
