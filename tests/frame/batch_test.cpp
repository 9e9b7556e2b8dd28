// The overall progress text of a run over several files: its units and
// roundings, and the pieces it leaves out so as to fit the room it has.
#include <string>

#include <gtest/gtest.h>

#include "batch.h"

namespace {

struct TextCase {
    int file, files;
    int64_t done, total;
    double seconds;
    size_t room;
    std::string text;
};

TEST(BatchText, FitsItsRoomAndRoundsDown) {
    const int64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;
    const TextCase cases[] = {
        // Bytes below 1 KiB whole; before half a second no rate, no time left.
        {1, 3, 0, 600, 0.0, 79, "file 1 of 3, 0/600 B"},
        {1, 2, 100, 200, 0.4, 79, "file 1 of 2, 100/200 B"},
        // Nothing moved yet: no rate to tell the time left by.
        {1, 2, 0, 200, 2.0, 79, "file 1 of 2, 0/200 B"},
        // 12595 of 46694 bytes in a second: 12.29 KiB/s, 2.7 s left.
        {2, 5, 12595, 46694, 1.0, 79, "file 2 of 5, 12/45 KiB, 12 KiB/s, 0:03 left"},
        {2, 5, 12595, 46694, 1.0, 43, "file 2 of 5, 12/45 KiB, 12 KiB/s, 0:03 left"},
        // Short of room: the rate goes first, then the bytes, then the time left.
        {2, 5, 12595, 46694, 1.0, 42, "file 2 of 5, 12/45 KiB, 0:03 left"},
        {2, 5, 12595, 46694, 1.0, 32, "file 2 of 5, 0:03 left"},
        {2, 5, 12595, 46694, 1.0, 21, "file 2 of 5"},
        // At the last the count alone, as 40 columns leave room for.
        {2, 5, 12595, 46694, 1.0, 10, "2/5"},
        {12, 40, 0, 600, 0.0, 12, "12/40"},
        {12, 40, 0, 600, 0.0, 4, ""},
        // The total picks the unit; below 10 one decimal, never rounded up.
        {1, 1, 3 * MiB / 2, 10066329, 3.0, 79, "file 1 of 1, 1.5/9.5 MiB, 512 KiB/s, 0:17 left"},
        {1, 1, 1023, 1024, 1.0, 79, "file 1 of 1, 0.9/1.0 KiB, 1023 B/s, 0:01 left"},
        // Over an hour left; a total just under 2 GiB stays below 2.
        {1, 2, GiB, 2 * GiB - 1, 4000.0, 79, "file 1 of 2, 1.0/1.9 GiB, 262 KiB/s, 1:06:40 left"},
        // Done beyond the total (a file that grew): nothing left, not less.
        {2, 2, 300, 200, 1.0, 79, "file 2 of 2, 300/200 B, 300 B/s, 0:00 left"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << " of " << c.total << " in " << c.room);
        const std::string text = tool_batch_text(c.file, c.files, c.done, c.total, c.seconds, c.room);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), c.room);
    }
}

// Outside a run, and for a single file's first second, there is nothing
// to add to the status line.
TEST(BatchText, OnlyARunOfSeveralFilesShowsAtOnce) {
    EXPECT_EQ(tool_batch_status(79), "");
    tool_batch_begin(1, 0);
    tool_batch_file(500, 0);
    EXPECT_EQ(tool_batch_status(79), "");
    tool_batch_end();

    tool_batch_begin(2, 300);
    tool_batch_file(100, 100);
    tool_batch_transfer(50);
    EXPECT_EQ(tool_batch_status(79), "file 1 of 2, 50/300 B");
    tool_batch_transfer(0);   // a read back takes nothing back
    EXPECT_EQ(tool_batch_status(79), "file 1 of 2, 50/300 B");
    // A file that ends short leaves the total; one whose size changed
    // since the count changes it.
    tool_batch_file_end();
    tool_batch_file(250, 200);
    tool_batch_transfer(100);
    EXPECT_EQ(tool_batch_status(79), "file 2 of 2, 300/300 B");
    tool_batch_end();
    EXPECT_EQ(tool_batch_status(79), "");
}

}   // namespace
