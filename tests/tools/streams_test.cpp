// The two standard streams wherever they go: standard output is written out
// before a text on standard error only when both reach the same file or
// terminal, and every stream gets the same bytes in the same order however
// the other one is placed.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "one_device.h"

using namespace onedev;

namespace {

const std::string kWipe = "\r" + std::string(79, ' ') + "\r";
const std::string kBanner = " Copyright (C) 2026 the tavwire developers\n";
const std::string kLinked = "Opening link                     \rSetting baudrate: 115200             \r";
const std::string kUnlinked = "Closing link                     \r";

void stamp(const std::string &path) {
    const timeval times[2] = {{889106820, 0}, {889106820, 0}};   // 05-03-1998 14:07
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// The two lines about the drive's space that end a listing: their numbers
// follow the host's disk.
std::string space_lines(const std::string &out) {
    const size_t free = out.rfind("\t\t", out.rfind("\t\t") - 1);
    return free == std::string::npos ? "<no space lines>" : out.substr(free);
}

struct Case {
    const char *what;
    std::vector<std::string> args;   // the program first
    std::string together_head;       // both streams in one file, up to the space lines of a listing
    std::string together_tail;       // after them (all of it when the program lists nothing)
};

// Runs argv through the shell with the redirections in `redirect`, where
// $f names `file`.
tavtest::RunResult redirected(const std::string &redirect, const std::vector<std::string> &argv,
                              const tavtest::RunOptions &o, const std::string &file = "") {
    std::vector<std::string> sh{"/bin/sh", "-c", "f=$1; shift; exec \"$@\" " + redirect, "sh", file};
    sh.insert(sh.end(), argv.begin(), argv.end());
    return tavtest::run(sh, o);
}

TEST(Streams, SameBytesInTheSameOrderWhereverTheyGo) {
    Device dev({"--utc-offset", "0"});
    tavtest::TempDir pc;
    const std::string d = dev.m + "/D";
    mkdir(d.c_str(), 0755);
    mkdir((d + "/SUB").c_str(), 0755);
    write_file(d + "/A.TXT", "hi\n");
    write_file(d + "/SUB/B.TXT", "there\n");
    for (const char *path : {"/A.TXT", "/SUB/B.TXT", "/SUB", ""}) stamp(d + path);
    write_file(pc.path + "/a.txt", "put me\n");

    const std::string listed = "The volume label in drive M is TAV-M\n" + kWipe + "Directory of M:\\D\\*.*\n\n";
    const Case cases[] = {
        {"a listing: the owed line end, the wipes before each line",
         {"tavlist", "M:\\D"},
         "TAVLIST v0.30 build 114 (Rev:1.14)." + kBanner + kLinked + "Querying file data               \r" + kWipe +
             listed + "Reading file data (1)           \rReading file data (2)           \r" + kWipe +
             "05-03-1998   14:07          3  A.TXT\n" + kWipe + "05-03-1998   14:07      <DIR>  SUB\n" + kWipe +
             "       2 files\t       3 bytes used\n",
         kUnlinked},
        {"a wide listing with subdirectories: lines written in parts",
         {"tavlist", "/w", "/s", "M:\\D"},
         "TAVLIST v0.30 build 114 (Rev:1.14)." + kBanner + kLinked + "Querying file data               \r" + kWipe +
             listed + "Reading file data (1)           \rReading file data (2)           \rA.TXT    [SUB]" +
             std::string(58, ' ') + kWipe + "\n" + kWipe + "       2 files\t       3 bytes used\n" + kWipe + "\n" +
             kWipe + "Directory of: M:\\D\\SUB         \r\nReading file data (1)           \rB.TXT" +
             std::string(67, ' ') + kWipe + "\n" + kWipe + "       1 file \t       6 bytes used\n",
         kUnlinked},
        {"a copy from the device",
         {"tavget", "M:\\D\\A.TXT", "got.txt"},
         "",
         "TAVGET v0.30 build 111 (Rev:1.10)." + kBanner + "directory: .   exists\n" + kLinked +
             "Querying file data               \rOpening                          \rTransferred 0%                  \r"
             "Transferred 100%                  \rClosing                          \r"
             "Querying file data               \r" +
             kUnlinked},
        {"a copy to the device",
         {"tavput", "a.txt", "M:\\D\\P.TXT"},
         "",
         "TAVPUT v0.30 build 110 (Rev:1.9)." + kBanner + kLinked + kWipe +
             "filesize: 7         \rQuerying file data               \rFailed                           \r\n"
             "a.txt -> M:\\D\\P.TXT\nOpening                          \rTransferred 0%                  \r"
             "Transferred 100%                  \rClosing                          \rQuerying file data               "
             "\r"
             "Setting date/time                \rSetting attributes               \r" +
             kUnlinked},
    };
    tavtest::RunOptions o = dev.options({});
    o.cwd = pc.path;
    const std::string file = pc.path + "/both.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = c.args;
        argv[0] = tavtest::bin(argv[0]);
        // Each run starts from the same state: no copy made yet.
        auto fresh = [&] {
            unlink((pc.path + "/got.txt").c_str());
            unlink((d + "/P.TXT").c_str());
        };
        fresh();
        const tavtest::RunResult apart = tavtest::run(argv, o);
        ASSERT_EQ(apart.code, 0) << apart.err;
        const std::string space = c.together_head.empty() ? "" : space_lines(apart.out);
        // One file: every text on standard error follows what standard
        // output held before it.
        fresh();
        const tavtest::RunResult together = redirected(">\"$f\" 2>&1", argv, o, file);
        EXPECT_EQ(together.code, 0);
        EXPECT_EQ(read_file(file), c.together_head + space + c.together_tail);
        // Either stream on /dev/null: the other one unchanged.
        fresh();
        const tavtest::RunResult no_err = redirected("2>/dev/null", argv, o);
        EXPECT_EQ(no_err.code, 0);
        EXPECT_EQ(no_err.out, apart.out);
        fresh();
        const tavtest::RunResult no_out = redirected(">/dev/null", argv, o);
        EXPECT_EQ(no_out.code, 0);
        EXPECT_EQ(no_out.err, apart.err);
        // Standard output on a terminal of its own, which gets whole blocks:
        // every byte arrives, in order, and standard error is unchanged.
        fresh();
        tavtest::RunOptions tty = o;
        tty.tty_out = true;
        const tavtest::RunResult on_tty = tavtest::run(argv, tty);
        EXPECT_EQ(on_tty.code, 0);
        EXPECT_EQ(on_tty.out, apart.out);
        EXPECT_EQ(on_tty.err, apart.err);
    }
}

// Output that cannot be written is the run's failure, never exit 0: a full
// disk is said and counts. (A reader that went away: Port tests.)
TEST(Streams, OutputThatCannotBeWrittenFailsTheRun) {
    Device dev;
    write_file(dev.m + "/A.TXT", "hi\n");
    const std::vector<std::string> argv{tavtest::bin("tavlist"), "M:\\"};
    const tavtest::RunOptions o = dev.options({});
    const tavtest::RunResult full = redirected(">/dev/full", argv, o);
    EXPECT_EQ(full.code, 60);   // the disk-full status
    EXPECT_NE(full.err.find("write error on standard output: No space left on device\n"), std::string::npos)
        << full.err;
}

// A wide listing on a user's terminal keeps every row on the screen: the
// wipe of the status line before a row's end finds nothing left to wipe.
TEST(Streams, WideRowsStayOnTheScreen) {
    Device dev;
    for (int i = 1; i <= 7; ++i) write_file(dev.m + "/F" + std::to_string(i) + ".TXT", "x");
    tavtest::RunOptions o = dev.options({});
    o.tty_shared = true;
    const tavtest::RunResult r = tavtest::run({tavtest::bin("tavlist"), "/w", "/a:-d", "M:\\"}, o);
    ASSERT_EQ(r.code, 0) << r.out;
    bool row = false;
    for (const std::string &line : screen_of(r.out))
        row = row || line.rfind("F1.TXT    F2.TXT    F3.TXT    F4.TXT    F5.TXT    F6.TXT    F7.TXT", 0) == 0;
    EXPECT_TRUE(row) << r.out;
}

}   // namespace
