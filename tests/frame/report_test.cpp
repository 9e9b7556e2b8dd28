/*
 * Pins the texts and exit codes by which a tool tells its user that a call failed. report() runs
 * tool_report_error with both streams captured, requires silence on stdout and hands back stderr,
 * which the first two tests compare whole. The tests share the tool's global flags, so they set
 * tool_newline_pending before reporting and put changed flags back. Exit codes are checked
 * separately, straight from the status.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "tool.h"

namespace {

// Ends in a carriage return, not a line feed, so on a terminal the error line that follows is
// written over it.
const std::string kRetrieving = "retrieving error...        \r";

std::string report(uint32_t status, const char *context) {
    Captured io = capture([&] { tool_report_error(status, context); });
    EXPECT_EQ(io.out, "");
    return io.err;
}

// The number and the errno are separate because they need not agree: status 5 is expected with the
// text of EACCES. Numbers are padded to four digits, so 2 gives SYS0002.
std::string sys_text(int number, int err) {
    char head[32];
    std::snprintf(head, sizeof head, "SYS%04d: ", number);
    return head + std::string(std::strerror(err)) + "\n";
}

// No link is up here, so device errors cannot be looked up; the link's own
// numbers have fixed texts.
TEST(Report, ThreeForms) {
    struct Row {
        uint32_t status;
        const char *context;
        std::string line;
    };
    // A null context and an empty one differ: 112 with "" still takes the "ERROR context: SYS"
    // form, leaving "ERROR : SYS0112".
    const Row rows[] = {
        {static_cast<uint32_t>(-33), nullptr,
         "ERROR: <Could not retrieve messagetext due to another error>           \n"},
        {static_cast<uint32_t>(-1), "ignored",
         "ERROR: <Could not retrieve messagetext due to another error>           \n"},
        {PDA_ERR_TIMEOUT, nullptr, "ERROR: Time-out; remote did not respond           \n"},
        {PDA_ERR_PORTBUSY, "opening the comport/comlink", "ERROR: port is in use by another program           \n"},
        {PDA_ERR_BADREPLY, "", "ERROR: the device sent a reply this library does not know           \n"},
        {2, "opening the comport/comlink", "ERROR opening the comport/comlink: SYS0002\n"},
        {112, "", "ERROR : SYS0112\n"},
        {0x10000, "x", "ERROR x: SYS65536\n"},
        {2, nullptr, sys_text(2, ENOENT)},
        {5, nullptr, sys_text(5, EACCES)},
        {0xF000 + ETIMEDOUT, nullptr, sys_text(0xF000 + ETIMEDOUT, ETIMEDOUT)},
        {6, nullptr, "SYS0006: Unknown system error\n"},
        {0x10000, nullptr, "SYS65536: Unknown system error\n"},
    };
    tool_show_progress = 0;   // the lookup's own progress texts are not the point here
    tool_newline_pending = 0;
    for (const Row &row : rows)
        EXPECT_EQ(report(row.status, row.context), kRetrieving + row.line) << std::hex << row.status;
    tool_show_progress = 1;
}

TEST(Report, OwedLineEndIsWrittenEveryTimeAndStaysOwed) {
    tool_newline_pending = 1;
    // The second round would lose its leading line feed if the first report cleared the flag.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(report(3, "c"), "\n" + kRetrieving + "ERROR c: SYS0003\n");
        EXPECT_EQ(tool_newline_pending, 1);
    }
    tool_newline_pending = 0;
}

TEST(Report, FollowsEarlierStdoutText) {
    tool_newline_pending = 0;
    // The printed text has no line feed and may still sit in stdout's buffer, so this order needs
    // it flushed before stderr is written.
    std::string both = capture_merged([] {
        std::printf("filesize: %-10d\r", 12);
        tool_report_error(2, "c");
    });
    EXPECT_EQ(both, "filesize: 12        \r" + kRetrieving + "ERROR c: SYS0002\n");
}

TEST(ExitCode, ExactValues) {
    struct Row {
        uint32_t status;
        int code;
    };
    // The whole 32 bits must match: 0xFFDF and 0x1000000 - 33 are the low 16 and 24 bits of -33,
    // yet give the fallback 3 instead of 155.
    const Row rows[] = {
        {0, 0},
        {2, 55},
        {3, 56},
        {5, 58},
        {19, 75},
        {21, 77},
        {112, 60},
        {0x10004, 4},
        {0x10010, 2},
        {0x10011, 1},
        {static_cast<uint32_t>(-24), 157},
        {static_cast<uint32_t>(-33), 155},
        {static_cast<uint32_t>(-37), 160},
        {static_cast<uint32_t>(-39), 158},
        {static_cast<uint32_t>(-42), 156},
        {static_cast<uint32_t>(-62), 177},
        {static_cast<uint32_t>(-65), 175},
        // everything else
        {1, 3},
        {4, 3},
        {32, 3},
        {80, 3},
        {0x10000, 3},
        {0x10001, 3},
        {0x10005, 3},
        {0x10020, 3},
        {static_cast<uint32_t>(-1), 3},
        {static_cast<uint32_t>(-32), 3},
        {0xFFDF, 3},
        {0x1000000 - 33, 3},
        {0xF000 + ETIMEDOUT, 3},
    };
    for (const Row &row : rows) EXPECT_EQ(tool_exit_code(row.status), row.code) << std::hex << row.status;
}

}   // namespace
