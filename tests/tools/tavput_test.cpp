// tavput against the emulator: round trips, target names, times both ways, flags,
// the extended-attribute check and the refusals that send nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <thread>

#include "copy_files.h"
#include "peer_files.h"

using namespace onedev;
using namespace copyfiles;

namespace {

const char *kVersion = "TAVPUT v0.30 build 110 (Rev:1.9)";

using Tavput = PcAndDevice;

TEST_F(Tavput, RoundTripKeepsEveryByte) {
    for (size_t size : {size_t{0}, size_t{100}, size_t{3 * 4096 + 17}, size_t{4} << 20}) {
        SCOPED_TRACE(size);
        std::string data = pattern(size);
        write_file(pc.path + "/data.bin", data);
        auto r = put({"data.bin", "M:\\"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(after_banner(r.out, kVersion), filesize_line(size) + "\ndata.bin -> M:\\data.bin\n");
        if (size > 0) {
            EXPECT_NE(r.err.find("Transferred 100%"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(read_file(dev.m + "/data.bin") == data);

        auto g = get({"M:\\data.bin", "back.bin"});
        ASSERT_EQ(g.code, 0) << g.err;
        EXPECT_TRUE(read_file(pc.path + "/back.bin") == data);
    }
}

TEST_F(Tavput, TargetNames) {
    mkdir((dev.m + "/DOCS").c_str(), 0755);
    write_file(dev.m + "/DOCS/OLD.TXT", "old");
    mkdir((pc.path + "/sub").c_str(), 0755);
    write_file(pc.path + "/sub/note.txt", "note");
    write_file(pc.path + "/plain.txt", "plain");
    write_file(pc.path + "/a:b.txt", "colon");
    struct Case {
        const char *source, *dest, *target, *host;
        // Queries before the open: of the destination, of the target unless
        // it is the same, and over an existing file of a free temporary name.
        size_t queries;
    } cases[] = {
        {"sub/note.txt", "M:\\DOCS\\", "M:\\DOCS\\note.txt", "DOCS/note.txt", 1},
        {"sub/note.txt", "M:\\DOCS", "M:\\DOCS\\note.txt", "DOCS/note.txt", 3},   // over the first
        {"sub/note.txt", "M:\\DOCS\\OLD.TXT", "M:\\DOCS\\OLD.TXT", "DOCS/OLD.TXT", 2},
        {"sub/note.txt", "M:\\NEW.TXT", "M:\\NEW.TXT", "NEW.TXT", 1},
        {"plain.txt", "M:\\", "M:\\plain.txt", "plain.txt", 1},
        {"plain.txt", "M:\\DOCS", "M:\\DOCS\\plain.txt", "DOCS/plain.txt", 2},
        {"a:b.txt", "M:\\DOCS\\", "M:\\DOCS\\a:b.txt", nullptr, 1},   // ":" separates nothing
        {"sub/note.txt", "M:\\DOCS\\*.TXT", "M:\\DOCS\\*.TXT", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.dest);
        auto r = put({c.source, c.dest});
        EXPECT_NE(r.out.find(std::string("\n") + c.source + " -> " + c.target + "\n"), std::string::npos) << r.out;
        const std::string before_open = r.err.substr(0, r.err.find("Opening    "));
        EXPECT_EQ(count_of(before_open, "Querying file data"), c.queries) << r.err;
        if (c.host) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(read_file(dev.m + "/" + c.host), read_file(pc.path + "/" + c.source));
        }
    }
    // No temporary name is left behind.
    EXPECT_EQ(entries(dev.m + "/DOCS"), (std::vector<std::string>{"OLD.TXT", "note.txt", "plain.txt"}));
}

// The device keeps zone-less wall-clock time: the PC time shifted by the
// standard offset of TZ, never the daylight-saving one; tavget undoes
// exactly what tavput does.
TEST(CopyTime, StandardZoneOffsetBothWays) {
    const time_t winter = 1610712000;   // 2021-01-15 12:00:00 UTC
    const time_t summer = 1626350400;   // 2021-07-15 12:00:00 UTC
    struct Case {
        const char *tz, *device_offset;
        time_t when;
        long long device_minus_pc;   // seen as the emulator's file time
    } cases[] = {
        {"EST5", "0", winter, -18000},
        {"JST-9", "0", winter, 32400},
        {"EST5EDT", "0", summer, -18000},
        {"JST-9", "32400", winter, 0},   // device clock in the same zone: the same instant
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " device offset " + c.device_offset);
        Device dev({"--utc-offset", c.device_offset});
        tavtest::TempDir pc;
        write_file(pc.path + "/out.txt", "out");
        set_mtime(pc.path + "/out.txt", c.when);
        auto r = run_in(dev, pc.path, "tavput", {"out.txt", "M:\\OUT.TXT"}, {{"TZ", c.tz}});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(status_of(dev.m + "/OUT.TXT").st_mtime - c.when, c.device_minus_pc);

        write_file(dev.m + "/IN.TXT", "in");
        set_mtime(dev.m + "/IN.TXT", c.when);
        r = run_in(dev, pc.path, "tavget", {"M:\\IN.TXT", "in.txt"}, {{"TZ", c.tz}});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(status_of(pc.path + "/in.txt").st_mtime - c.when, -c.device_minus_pc);
    }
}

TEST_F(Tavput, ReadOnlyFlagFollowsTheFile) {
    write_file(pc.path + "/ro.txt", "ro");
    chmod((pc.path + "/ro.txt").c_str(), 0444);
    write_file(pc.path + "/rw.txt", "rw");
    ASSERT_EQ(put({"ro.txt", "M:\\"}).code, 0);
    ASSERT_EQ(put({"rw.txt", "M:\\"}).code, 0);
    EXPECT_EQ(status_of(dev.m + "/ro.txt").st_mode & S_IWUSR, 0u);
    EXPECT_NE(status_of(dev.m + "/rw.txt").st_mode & S_IWUSR, 0u);
}

TEST_F(Tavput, ExtendedAttributeCheckCountsOnlyUserNames) {
    std::string with = pc.path + "/with.txt", other = pc.path + "/other.txt", none = pc.path + "/none.txt";
    for (const auto &p : {with, other, none}) write_file(p, "x");
    if (setxattr(with.c_str(), "user.comment", "hi", 2, 0) != 0) GTEST_SKIP() << "no user xattrs here";
    bool other_set = setxattr(other.c_str(), "trusted.tavtest", "1", 1, 0) == 0;

    // The check is off without f, and f may follow the plain arguments.
    EXPECT_EQ(put({"with.txt", "M:\\A.TXT"}).code, 0);
    auto r = put({"with.txt", "M:\\B.TXT", "/f"});
    EXPECT_EQ(r.err, "with.txt has extended attributes, failed");
    EXPECT_EQ(r.code, 3);
    EXPECT_FALSE(exists(dev.m + "/B.TXT"));

    EXPECT_EQ(put({"-F", "none.txt", "M:\\C.TXT"}).code, 0);
    EXPECT_TRUE(exists(dev.m + "/C.TXT"));
    if (other_set) {
        EXPECT_EQ(put({"/f", "other.txt", "M:\\D.TXT"}).code, 0);
        EXPECT_TRUE(exists(dev.m + "/D.TXT"));
    }
}

TEST_F(Tavput, DeviceFailuresAreReported) {
    write_file(pc.path + "/f.txt", pattern(5000));
    {
        Device refusing({"--fault", "16=err:-39"});
        auto r = run_in(refusing, pc.path, "tavput", {"f.txt", "M:\\F.TXT"});
        EXPECT_EQ(r.code, 158);
        EXPECT_NE(r.err.find("ERROR: Access denied           \n"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(refusing.m + "/F.TXT"));
    }
    {
        // Every try of the first chunk refused: four retries, then the report.
        Device refusing({"--fault", "20=err:-33"});
        auto r = run_in(refusing, pc.path, "tavput", {"f.txt", "M:\\F.TXT"});
        EXPECT_EQ(r.code, 155);
        for (int i = 1; i <= 4; ++i)
            EXPECT_NE(r.err.find("Error recieved: retrying (" + std::to_string(i) + ")"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("ERROR: File not found           \n"), std::string::npos) << r.err;
    }
    {
        // A refused close may mean the device did not keep the data.
        Device refusing({"--fault", "17=err:-65"});
        auto r = run_in(refusing, pc.path, "tavput", {"f.txt", "M:\\F.TXT"});
        EXPECT_EQ(r.code, 175);
        EXPECT_NE(r.err.find("ERROR: Invalid handle           \n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Setting date/time"), std::string::npos) << r.err;
    }
    auto r = run_in(dev, pc.path, "tavput", {"f.txt", "M:\\F.TXT"}, {{"TAVDEV", pc.path + "/no-such-port"}});
    EXPECT_EQ(r.err.substr(r.err.rfind('\r') + 1), "ERROR opening the comport/comlink: SYS0002\n");
    EXPECT_EQ(r.code, 55);
}

// Sources without a size of their own are read to their end and sent as
// read; a pipe's data count as written now.
TEST_F(Tavput, PipesAndProcFilesAreSentAsRead) {
    const std::string piped = pattern(200000);
    ASSERT_EQ(mkfifo((pc.path + "/fifo").c_str(), 0644), 0);
    struct Case {
        const char *source;
        std::string input;   // standard input, or what a writer puts into the FIFO
        std::string expected;
        bool now;   // the device file's time is the time of the run
    } cases[] = {
        {"/dev/stdin", piped, piped, true},
        {"/dev/stdin", "", "", true},
        {"fifo", piped, piped, true},
        {"/proc/version", "", read_file("/proc/version"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        tavtest::RunOptions o = dev.options({});
        o.cwd = pc.path;
        std::thread writer;
        if (std::string(c.source) == "fifo") {
            writer = std::thread([&] { write_file(pc.path + "/fifo", c.input); });
        } else {
            o.input = c.input;
        }
        const time_t before = time(nullptr);
        auto r = tavtest::run({tavtest::bin("tavput"), "--", c.source, "M:\\OUT.BIN"}, o);
        if (writer.joinable()) writer.join();
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(filesize_line(c.expected.size())), std::string::npos) << r.out;
        EXPECT_TRUE(read_file(dev.m + "/OUT.BIN") == c.expected) << read_file(dev.m + "/OUT.BIN").size();
        if (c.now) {
            EXPECT_GE(status_of(dev.m + "/OUT.BIN").st_mtime, before - 2);
            EXPECT_LE(status_of(dev.m + "/OUT.BIN").st_mtime, time(nullptr) + 2);
        }
        unlink((dev.m + "/OUT.BIN").c_str());
    }
}

// A name the device's code page cannot hold is refused before any request,
// both ways; names that convert keep working.
TEST_F(Tavput, NamesTheDeviceCannotHoldAreRefused) {
    write_file(pc.path + "/f.txt", "data");
    write_file(dev.m + "/F.TXT", "data");
    const std::string refused = "ERROR : SYS" + std::to_string(0xF000 + EILSEQ) + "\n";
    struct Case {
        const char *program, *source, *dest;
        int code;
        bool reported;         // tavget leaves a failed query to the status line
        const char *created;   // the file made on the device; nullptr: none
    } cases[] = {
        {"tavput", "f.txt", "M:\\\u65e5\u672c.TXT", 3, true, nullptr},
        {"tavput", "f.txt", "M:\\caf\u00e9.TXT", 0, false, "/M/caf\u00e9.TXT"},
        {"tavget", "M:\\\u65e5\u672c.TXT", "out.txt", 3, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        auto r = run_in(dev, pc.path, c.program, {c.source, c.dest});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err.find(refused) != std::string::npos, c.reported) << r.err;
        if (c.created) {
            EXPECT_EQ(read_file(dev.dir.path + c.created), "data");
        }
    }
    // Nothing else was made on either side, and no temporary file was left.
    EXPECT_EQ(entries(dev.m), (std::vector<std::string>{"F.TXT", "caf\u00e9.TXT"}));
    EXPECT_EQ(entries(pc.path), std::vector<std::string>{"f.txt"});
}

// A source that cannot be sent whole is refused before the device is linked.
TEST_F(Tavput, UnsendableSourcesAreRefusedBeforeLinking) {
    auto r = put({"missing.txt", "M:\\X.TXT"});
    EXPECT_EQ(r.err, "file not found: missing.txt\n");
    EXPECT_EQ(r.code, 55);

    mkdir((pc.path + "/folder").c_str(), 0755);
    r = put({"folder", "M:\\X.TXT"});
    EXPECT_EQ(r.err, "file not found: folder\n");
    EXPECT_EQ(r.code, 3);

    // Sizes are signed 32-bit on the wire; a sparse file costs no space.
    int fd = open((pc.path + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
    close(fd);
    r = put({"big.bin", "M:\\X.TXT"});
    EXPECT_EQ(r.err, "big.bin is too large: files of 2 GiB or more cannot be copied\n");
    EXPECT_EQ(r.code, 3);
    EXPECT_FALSE(exists(dev.m + "/X.TXT"));
}

// A file system that promises more bytes than it delivers: a short read.
TEST_F(Tavput, ShortReadSendsNothing) {
    const char *candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/uevent_helper",
                                "/sys/power/state"};
    for (const char *path : candidates) {
        struct stat st;
        std::string text = read_file(path);
        if (stat(path, &st) != 0 || text.empty() || static_cast<size_t>(st.st_size) <= text.size()) continue;
        auto r = put({"--", path, "M:\\X.TXT"});
        EXPECT_EQ(r.err, std::string("could not read ") + path + ": the file ended before its size; nothing sent\n");
        EXPECT_EQ(r.code, 77);
        EXPECT_FALSE(linked(r));
        EXPECT_FALSE(exists(dev.m + "/X.TXT"));
        return;
    }
    GTEST_SKIP() << "no file here reads shorter than its size";
}

TEST_F(Tavput, OutOfMemoryIsReported) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
    int fd = open((pc.path + "/huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    close(fd);
    tavtest::RunOptions o = dev.options({});
    o.cwd = pc.path;
    auto r = tavtest::run(
        {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", tavtest::bin("tavput"), "huge.bin", "M:\\X.TXT"},
        o);
    EXPECT_EQ(r.err, "not enough memory to hold huge.bin (1073741824 bytes)\n");
    EXPECT_EQ(r.code, 3);
    EXPECT_FALSE(exists(dev.m + "/X.TXT"));
}

TEST_F(Tavput, CommandLine) {
    write_file(pc.path + "/s.txt", "s");
    const std::string usage = "2 arguments expected: source filename and destination filename\n";
    expect_command_lines(dev, pc.path, "tavput",
                         {
                             {{"s.txt"}, {}, 5, usage},
                             // Several sources go into a device folder.
                             {{"s.txt", "M:\\A", "M:\\B"}, {}, 5, "M:\\B is no folder on the device"},
                             {{"s.txt", "M:\\A", "/z"}, {}, 1, "invalid option `/z'\n"},
                             {{"/aAbB/", "s.txt", "M:\\A"}, {}, 0, ""},
                             {{"s.txt", "M:\\A"}, {{"TAVOPT", "/!Q"}}, 0, ""},   // plain arguments alone count
                         });
    auto quiet = put({"s.txt", "M:\\A", "/!Q", "/!V"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, filesize_line(1) + "\ns.txt -> M:\\A\n");
    EXPECT_EQ(quiet.err, "");
}

}   // namespace

namespace {

using peerfiles::text_of;

// What a copy sends to a scripted device, byte for byte: over nothing the
// file is written under its own name, which the device checks as it opens
// it; over an existing file under a free temporary name, checked there, and
// only then put in the target's place (the old file aside, the new one in,
// the old one erased), followed by time and flags.
TEST(TavputWire, AnExistingFileIsReplacedOnlyOnceTheCopyIsChecked) {
    const std::string old_name = "M:\\DOCS\\OLD.TXT", new_name = "M:\\DOCS\\NEW.TXT";
    const std::string write = std::string("\x04") + "H1:8" + "new data";
    const std::string flags = "MO+RO-HI-MO-SY-,";
    struct Case {
        std::string dest;
        bool over_a_file;
    } cases[] = {{new_name, false}, {old_name, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        peerfiles::Files device;
        device.files[old_name] = "old";
        tavpeer::ScriptedPeer peer(tavpeer::with_link(std::ref(device)));
        tavtest::TempDir pc;
        write_file(pc.path + "/new.txt", "new data");
        set_mtime(pc.path + "/new.txt", 1000000000);
        tavtest::RunOptions o;
        o.env = {{"TAVDEV", peer.path}, {"TAVTIMEOUT", "100"}};
        o.cwd = pc.path;
        auto r = tavtest::run({tavtest::bin("tavput"), "new.txt", c.dest}, o);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(after_banner(r.out, kVersion), filesize_line(8) + "\nnew.txt -> " + c.dest + "\n");

        const auto sent = peerfiles::file_requests(peer);
        ASSERT_FALSE(sent.empty());
        std::vector<std::pair<int, std::string>> want;
        auto counted = tavpeer::counted;
        if (!c.over_a_file) {
            want = {{14, counted(c.dest)},        {16, counted("od," + c.dest)}, {20, write},
                    {17, counted("H1")},          {14, counted(c.dest)},         {15, counted("1000000000," + c.dest)},
                    {13, counted(flags + c.dest)}};
        } else {
            ASSERT_GE(sent.size(), 7u);
            const std::string temp = text_of(sent[1]);
            const std::string rename = text_of(sent[6]);
            const std::string aside = rename.substr(rename.find('>') + 1);
            for (const std::string &name : {temp, aside}) {
                EXPECT_EQ(name.size(), old_name.size() - 7 + 12) << name;
                EXPECT_EQ(name.rfind("M:\\DOCS\\~TW", 0), 0u) << name;
                EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 11), 16u) << name;
                EXPECT_EQ(name.substr(16), ".TMP") << name;
            }
            EXPECT_NE(temp, aside);
            want = {{14, counted(c.dest)},
                    {14, counted(temp)},
                    {16, counted("od," + temp)},
                    {20, write},
                    {17, counted("H1")},
                    {14, counted(temp)},
                    {22, counted(c.dest + ">" + aside)},
                    {22, counted(temp + ">" + c.dest)},
                    {14, counted(c.dest)},
                    {21, counted(aside)},
                    {15, counted("1000000000," + c.dest)},
                    {13, counted(flags + c.dest)}};
        }
        ASSERT_EQ(sent.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            const auto seq = static_cast<uint8_t>(sent[0].seq + i);
            EXPECT_EQ(sent[i].raw, peerfiles::frame(seq, static_cast<uint8_t>(want[i].first), want[i].second));
        }
        std::map<std::string, std::string> kept{{old_name, c.over_a_file ? "new data" : "old"}};
        if (!c.over_a_file) kept[new_name] = "new data";
        EXPECT_EQ(device.files, kept);
    }
}

}   // namespace
