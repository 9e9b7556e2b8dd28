// tavget against the emulator: target names and the checks made before
// linking, flags, and failures that leave the PC files as they were.
#include <sys/mount.h>

#include <algorithm>

#include "copy_files.h"

using namespace onedev;
using namespace copyfiles;

namespace {

const char *kVersion = "TAVGET v0.30 build 111 (Rev:1.10)";

using Tavget = PcAndDevice;

TEST_F(Tavget, TargetNames)
{
    mkdir((dev.m + "/DOCS").c_str(), 0755);
    write_file(dev.m + "/DOCS/NOTE.TXT", "note");
    write_file(dev.m + "/NOTE.TXT", "note");
    mkdir((pc.path + "/dir").c_str(), 0755);
    write_file(pc.path + "/dir/old.txt", "old");
    struct Case {
        const char *source, *dest, *file, *directory;   // directory: what the "exists" line names
    } cases[] = {
        {"M:\\DOCS\\NOTE.TXT", "dir/", "dir/NOTE.TXT", nullptr},
        {"M:\\DOCS\\NOTE.TXT", "dir", "dir/NOTE.TXT", nullptr},
        {"M:\\DOCS\\NOTE.TXT", "dir/old.txt", "dir/old.txt", "dir"},
        {"M:\\DOCS\\NOTE.TXT", "dir/new.txt", "dir/new.txt", "dir"},
        {"M:\\DOCS\\NOTE.TXT", "here.txt", "here.txt", "."},
        {"M:NOTE.TXT", "dir", "dir/M:NOTE.TXT", nullptr},   // no backslash: the whole source names it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.dest);
        auto r = get({c.source, c.dest});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(after_banner(r.out, kVersion),
                  c.directory ? std::string("directory: ") + c.directory + "   exists\n" : "");
        EXPECT_EQ(read_file(pc.path + "/" + c.file), "note");
    }
    EXPECT_EQ(entries(pc.path + "/dir"), (std::vector<std::string>{"M:NOTE.TXT", "NOTE.TXT", "new.txt", "old.txt"}));
}

// The read-only flag clears every write permission; times are tested with
// tavput's, both ways.
TEST_F(Tavget, FlagsAndModes)
{
    write_file(dev.m + "/RO.TXT", "ro");
    chmod((dev.m + "/RO.TXT").c_str(), 0444);
    write_file(dev.m + "/RW.TXT", "rw");
    write_file(pc.path + "/kept.txt", "old");
    chmod((pc.path + "/kept.txt").c_str(), 0640);
    for (const char *source : {"M:\\RO.TXT", "M:\\RW.TXT"}) ASSERT_EQ(get({source, "./"}).code, 0);
    ASSERT_EQ(get({"M:\\RW.TXT", "kept.txt"}).code, 0);

    EXPECT_EQ(status_of(pc.path + "/RO.TXT").st_mode & 0222, 0u);
    EXPECT_NE(status_of(pc.path + "/RW.TXT").st_mode & S_IWUSR, 0u);
    // A replaced file keeps its permissions.
    EXPECT_EQ(read_file(pc.path + "/kept.txt"), "rw");
    EXPECT_EQ(status_of(pc.path + "/kept.txt").st_mode & 07777, 0640u);
}

TEST_F(Tavget, UnwritableTargetsAreRefusedBeforeLinking)
{
    write_file(pc.path + "/ro.txt", "keep");
    chmod((pc.path + "/ro.txt").c_str(), 0444);
    struct Case {
        const char *dest, *err;
        int code;
    } cases[] = {
        {"ro.txt", "ERROR SYS0005: Could not open destination file\n", 58},
        {"nodir/x.txt", "ERROR SYS0002: Could not open destination file\n", 55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        auto r = get({"M:\\A.TXT", c.dest}, {{"TAVDEV", pc.path + "/no-such-port"}});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(after_banner(r.out, kVersion), "");
    }
    EXPECT_EQ(read_file(pc.path + "/ro.txt"), "keep");
}

TEST(TavgetFailures, LeaveThePcFilesAsTheyWere)
{
    struct Case {
        std::vector<std::string> server;
        const char *source;
        int code;
        const char *report;   // nullptr: the status line alone shows the failure
    } cases[] = {
        {{}, "M:\\NONE.BIN", 155, nullptr},
        {{"--fault", "16=err:-39"}, "M:\\F.BIN", 158, "ERROR: Access denied           \n"},
        {{"--fault", "19=err:-33,after=1"}, "M:\\F.BIN", 155, "ERROR: File not found           \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.server));
        Device dev(c.server);
        tavtest::TempDir pc;
        write_file(dev.m + "/F.BIN", pattern(3 * 4096 + 17));
        write_file(pc.path + "/old.bin", "old");
        for (const char *dest : {"old.bin", "new.bin"}) {
            auto r = run_in(dev, pc.path, "tavget", {c.source, dest});
            EXPECT_EQ(r.code, c.code) << r.err;
            if (c.report) {
                EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
            }
        }
        EXPECT_TRUE(read_file(pc.path + "/old.bin") == "old");
        EXPECT_EQ(entries(pc.path), std::vector<std::string>{"old.bin"});
    }
}

// A disk that fills up mid-file: a small tmpfs where mounting is allowed,
// else a file-size limit on the process.
TEST_F(Tavget, FullDiskKeepsTheOldFile)
{
    write_file(dev.m + "/BIG.BIN", pattern(256 << 10));
    std::string disk = pc.path + "/disk";
    mkdir(disk.c_str(), 0755);
    struct Mount {
        std::string at;
        bool done;
        ~Mount() { if (done) umount2(at.c_str(), MNT_DETACH); }
    } mount_guard{disk, mount("tavtest", disk.c_str(), "tmpfs", 0, "size=64k") == 0};
    write_file(disk + "/old.bin", "old");

    tavtest::RunResult r;
    if (mount_guard.done) {
        r = get({"M:\\BIG.BIN", "disk/old.bin"});
        EXPECT_NE(r.err.find("ERROR SYS0112: Could not write destination file\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.code, 60);
    } else {
        tavtest::RunOptions o = dev.options({});
        o.cwd = pc.path;
        r = tavtest::run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64 && exec \"$0\" \"$@\"",
                          tavtest::bin("tavget"), "M:\\BIG.BIN", "disk/old.bin"},
                         o);
        EXPECT_NE(r.err.find("Could not write destination file\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.code, 3);   // EFBIG has no code of its own
    }
    EXPECT_TRUE(read_file(disk + "/old.bin") == "old");
    EXPECT_EQ(entries(disk), std::vector<std::string>{"old.bin"});
}

TEST_F(Tavget, CommandLine)
{
    write_file(dev.m + "/A.TXT", "a");
    const std::string usage = "2 arguments expected: source and destination filenames\n";
    expect_command_lines(dev, pc.path, "tavget", {
        {{"M:\\A.TXT"}, {}, 5, usage},
        {{"/!Q", "M:\\A.TXT", "a.txt"}, {}, 5, usage},   // option words count among the arguments
        {{"M:\\A.TXT", "a.txt"}, {{"TAVOPT", "/!V"}}, 5, usage},
        {{"M:\\A.TXT", "a.txt", "/x"}, {}, 1, "invalid option `/x'\n"},
        {{"--", "M:\\A.TXT", pc.path + "/abs.txt"}, {}, 0, ""},   // a path from the root after "--"
    });
    EXPECT_EQ(read_file(pc.path + "/abs.txt"), "a");
    EXPECT_FALSE(exists(pc.path + "/a.txt"));
}

}  // namespace
