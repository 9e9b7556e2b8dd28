/*
 * Pins down the exact bytes that tool_progress and tool_clear_line write, and the stream they go
 * to. Status texts go to stderr and end in a carriage return, so the next one overwrites them; a
 * line end still owed from earlier output goes to stdout. The tests drive this through the globals
 * tool_show_progress and tool_newline_pending, which outlive a single test.
 */
#include <climits>
#include <cstdio>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "tool.h"

namespace {

struct Display {
    int show_progress = 1, newline_pending = 0;
};

// Puts tool_show_progress back to 1 but leaves tool_newline_pending as the call left it, so that
// callers can check whether the owed line end was paid.
Captured progress(int32_t code, int32_t value, Display flags = {}) {
    tool_show_progress = flags.show_progress;
    tool_newline_pending = flags.newline_pending;
    Captured io = capture([&] { tool_progress(code, value); });
    tool_show_progress = 1;
    return io;
}

// Value 7 is shown like any other value.
TEST(Progress, EveryCodeWithValueSeven) {
    const char *const expected[] = {
        "",
        "Error recieved: retrying (7)    \r",
        "Error recieved; retrieving text  \r",
        "Failed                           \r",
        "Opening link                     \r",
        "Setting baudrate: 7             \r",
        "Closing link                     \r",
        "Reading file data (7)           \r",
        "Transferred 7%                  \r",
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
    // The code is the index into the table, so the bound and the table have to change together.
    for (int code = 0; code <= 21; ++code) {
        Captured io = progress(code, 7);
        EXPECT_EQ(io.err, expected[code]) << code;
        EXPECT_EQ(io.out, "") << code;
    }
}

// The padding is fixed, not fitted to the number. "Setting baudrate: " has 18 columns and 13
// spaces follow the value, so 99 gives 33 columns, 7 gives 32 and 115200 gives 37.
TEST(Progress, TwoDigitValuesFillThirtyThreeColumns) {
    for (int code = 1; code <= 21; ++code) {
        std::string text = progress(code, 99).err;
        EXPECT_EQ(text.size(), 34u) << code;
        EXPECT_EQ(text.find('\r'), 33u) << code;
    }
    EXPECT_EQ(progress(PDA_PG_TRANSFER, 50).err, "Transferred 50%                  \r");
    EXPECT_EQ(progress(PDA_PG_SPEED, 115200).err, "Setting baudrate: 115200             \r");
}

// The desync code is counted for the copy programs, never shown.
TEST(Progress, SuccessAndUnknownCodesWriteNothingAndKeepTheLineEndOwed) {
    // The counter runs on across tests, so only its growth is compared: one of the six codes below
    // is the desync code.
    const unsigned long desyncs = tool_desync_reports;
    for (int32_t code : {0, -1, PDA_PG_DESYNC, 23, INT32_MIN, INT32_MAX}) {
        Captured io = progress(code, 1, {.show_progress = 1, .newline_pending = 1});
        EXPECT_EQ(io.out + io.err, "") << code;
        EXPECT_EQ(tool_newline_pending, 1) << code;
    }
    EXPECT_EQ(tool_desync_reports, desyncs + 1);
    tool_newline_pending = 0;
}

TEST(Progress, OwedLineEndGoesToStdoutEvenWhenQuiet) {
    Captured quiet = progress(PDA_PG_LISTING, 1, {.show_progress = 0, .newline_pending = 1});
    EXPECT_EQ(quiet.out, "\n");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(tool_newline_pending, 0);

    Captured shown = progress(PDA_PG_LISTING, 1, {.show_progress = 1, .newline_pending = 1});
    EXPECT_EQ(shown.out, "\n");
    EXPECT_EQ(shown.err, "Reading file data (1)           \r");
    EXPECT_EQ(tool_newline_pending, 0);
}

// With both streams going to one file, stdout's buffered text has to be flushed before a write to
// stderr. Without that, "Directory of" and " 1 file" would turn up after the status text and the
// blanking line.
TEST(Progress, StatusLineFollowsEarlierStdoutText) {
    tool_show_progress = 1;
    tool_newline_pending = 1;
    std::string both = capture_merged([] {
        std::printf("Directory of M:\\*.*");
        tool_progress(PDA_PG_LISTING, 1);
        std::printf(" 1 file");
        tool_clear_line();
    });
    EXPECT_EQ(both, "Directory of M:\\*.*\nReading file data (1)           \r 1 file\r" + std::string(79, ' ') + "\r");
}

// Apart, each stream keeps its own order: a report costs stdout no write.
TEST(Progress, StdoutKeepsItsBufferWhenTheStreamsAreApart) {
    tool_show_progress = 1;
    // Starts at -1 so that a failed fstat cannot pass for an empty file. The size is taken inside
    // the body, before capture flushes stdout; 0 means the printed text is still in the buffer.
    off_t out_at_report = -1;
    Captured io = capture([&] {
        std::printf("Directory of M:\\*.*");
        tool_progress(PDA_PG_LISTING, 1);
        struct stat st;
        if (fstat(1, &st) == 0) out_at_report = st.st_size;
    });
    EXPECT_EQ(out_at_report, 0);
    EXPECT_EQ(io.out, "Directory of M:\\*.*");
    EXPECT_EQ(io.err, "Reading file data (1)           \r");
}

TEST(Progress, ClearLine) {
    tool_show_progress = 1;
    Captured shown = capture(tool_clear_line);
    EXPECT_EQ(shown.err, "\r" + std::string(79, ' ') + "\r");
    tool_show_progress = 0;
    Captured quiet = capture(tool_clear_line);
    EXPECT_EQ(quiet.out + quiet.err, "");
    tool_show_progress = 1;
}

}   // namespace
