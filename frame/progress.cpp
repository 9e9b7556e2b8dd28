// The one-line status display that the library's progress reports drive.
#include "tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "posix/sys.h"

namespace {

// Padded so that the visible part is 33 columns for values of up to two digits.
constexpr const char *kProgressTexts[] = {
    "Completed successfully           \r",  "Error recieved: retrying (%d)    \r",
    "Error recieved; retrieving text  \r",  "Failed                           \r",
    "Opening link                     \r",  "Setting baudrate: %d             \r",
    "Closing link                     \r",  "Reading file data (%d)           \r",
    "Transferred %d%%                  \r", "Error retrieving error-text      \r",
    "Renaming                         \r",  "Copying                          \r",
    "Deleting                         \r",  "Opening                          \r",
    "Closing                          \r",  "Setting attributes               \r",
    "Setting date/time                \r",  "Querying file data               \r",
    "Creating directory               \r",  "Removing directory               \r",
    "Querying machine capabilities    \r",  "Querying drive information       \r",
};
constexpr int kProgressCodes = sizeof kProgressTexts / sizeof kProgressTexts[0];

constexpr char kBlankLine[80] = "                                                                               ";
static_assert(sizeof kBlankLine == 80 && kBlankLine[78] == ' ');

// On a terminal the line is redrawn at most every kRedraw for reports of
// one kind (listing counts, percentages); a new kind of report is drawn at
// once, so the line never hides what the program now waits for. Into a pipe
// or file every report is written; into /dev/null none (a listing would
// spend two system calls an entry on it).
using Clock = std::chrono::steady_clock;
constexpr auto kRedraw = std::chrono::milliseconds(50);

struct TerminalLine {
    bool dirty = false;      // a status text stands on the line
    bool extended = false;   // ...with a run's progress after it
    size_t extent = 0;       // the columns it covers up to its last character that is not blank
    int drawn_code = -1;
    Clock::time_point drawn_at;
    std::string held;   // newest text the throttle held back
};
TerminalLine g_line;

// A run over several files that follows the transfer and adds its text.
const tool_status_follower *g_follower = nullptr;

// The widest status line: the wipe's width, and one column less than the
// terminal's, so that the line never wraps.
size_t line_room() {
    const size_t columns = static_cast<size_t>(sys_terminal_columns(2));
    return std::min(sizeof kBlankLine - 1, columns > 1 ? columns - 1 : 1);
}

// Columns a text covers on a terminal: its characters, not its bytes.
size_t columns_of(const char *data, size_t size) {
    size_t columns = 0;
    for (size_t i = 0; i < size; ++i)
        if ((static_cast<unsigned char>(data[i]) & 0xC0) != 0x80) ++columns;
    return columns;
}

size_t extent_of(const std::string &text) {
    const size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? 0 : columns_of(text.data(), last + 1);
}

// The terminal's status line written past the guard on stderr, which is for
// everybody else's texts.
void write_line(const std::string &text) { sys_write_stderr(text.data(), text.size()); }

void wipe() {
    write_line("\r" + std::string(line_room(), ' ') + "\r");
    g_line.dirty = false;
    g_line.extent = 0;
}

// The text as specified, and after it, on the same line, how far a run of
// several files has come; blanks over what a longer line before left.
void draw(const std::string &text, int code) {
    const size_t visible = text.size() - 1;   // the texts end with "\r"
    const size_t room = line_room();
    const std::string more = room > visible && g_follower ? g_follower->text(room - visible) : "";
    std::string line = more.empty() ? text.substr(0, visible) : text.substr(0, visible) + more;
    const size_t extent = extent_of(line);
    if (extent < g_line.extent && line.size() < g_line.extent) line.append(g_line.extent - line.size(), ' ');
    write_line(line + "\r");
    g_line.dirty = true;
    g_line.extended = !more.empty();
    g_line.extent = extent;
    g_line.drawn_code = code;
    g_line.drawn_at = Clock::now();
    g_line.held.clear();
}

// Ahead of every other text written to a terminal's stderr: the status line
// is wiped where the text's first line would not cover it, and the line is
// then the text's.
void before_message(const char *data, size_t size) {
    size_t first = 0;
    while (first < size && data[first] != '\r' && data[first] != '\n') ++first;
    if (g_line.dirty && columns_of(data, first) < g_line.extent) wipe();
    if (size == 0) return;
    size_t start = size;
    while (start > 0 && data[start - 1] != '\n') --start;
    // A text that ends in "\r" stands on the line as a status text does.
    const bool stands = data[size - 1] == '\r';
    g_line.dirty = stands;
    g_line.extended = false;
    g_line.extent = stands ? extent_of(std::string(data + start, size - 1 - start)) : 0;
    g_line.drawn_code = -1;   // the next report is drawn at once
}

}   // namespace

std::atomic<unsigned long> tool_desync_reports{0};

void tool_progress(int32_t code, int32_t value) {
    sys_stdout_catch_up();
    if (code == PDA_PG_DESYNC) {
        ++tool_desync_reports;
        return;
    }
    if (code == PDA_PG_TRANSFER && g_follower) g_follower->transfer(value);
    // A successful end leaves the last text standing and any line end owed.
    if (code <= PDA_PG_DONE || code >= kProgressCodes) return;
    if (tool_newline_pending) {
        std::fputc('\n', stdout);
        tool_newline_pending = 0;
    }
    if (!tool_show_progress || sys_is_null(2)) return;
    sys_sync_stdout();
    if (!sys_is_terminal(2)) {
        std::fprintf(stderr, kProgressTexts[code], value);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, kProgressTexts[code], value);
    if (code != g_line.drawn_code || Clock::now() - g_line.drawn_at >= kRedraw) draw(text, code);
    else g_line.held = text;
}

void tool_status_follow(const tool_status_follower *follower) { g_follower = follower; }

void tool_clear_line() {
    if (!tool_show_progress || sys_is_null(2)) return;
    if (!sys_is_terminal(2)) {
        sys_sync_stdout();
        std::fprintf(stderr, "\r%s\r", kBlankLine);
        return;
    }
    // Only a line that holds a status text needs wiping: a long listing
    // then costs no terminal writes of its own, nor a write of stdout's
    // buffer per line.
    tool_status_settle();
    if (!g_line.dirty) return;
    sys_sync_stdout();
    wipe();
}

bool tool_status_make_room() {
    if (!tool_show_progress || !sys_is_terminal(2)) return false;
    g_line.held.clear();
    if (!g_line.dirty) return false;
    sys_sync_stdout();
    wipe();
    return true;
}

void tool_status_trim() {
    if (g_line.dirty && g_line.extended) tool_status_make_room();
}

void tool_status_settle() {
    if (g_line.held.empty() || !tool_show_progress || !sys_is_terminal(2)) return;
    sys_sync_stdout();
    draw(g_line.held, g_line.drawn_code);
}

void tool_status_line_ended() {
    g_line.dirty = false;
    g_line.extent = 0;
    g_line.held.clear();
}

void tool_status_guard() { sys_guard_stderr(before_message); }

// Registered by tool_start: the last state is shown, then the status line
// is wiped, so that no stale text stays under the shell's prompt.
void tool_status_wipe_at_exit() {
    if (!tool_show_progress || !sys_is_terminal(2)) return;
    sys_sync_stdout();
    tool_clear_line();
}
