// tavget against the emulator: target names and the checks made before
// linking, flags, and failures that leave the PC files as they were.
#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "copy_files.h"
#include "peer_files.h"

using namespace onedev;
using namespace copyfiles;

namespace {

const char *kVersion = "TAVGET v0.30 build 111 (Rev:1.10)";

using Tavget = PcAndDevice;

TEST_F(Tavget, TargetNames) {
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
TEST_F(Tavget, FlagsAndModes) {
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

TEST_F(Tavget, UnwritableTargetsAreRefusedBeforeLinking) {
    write_file(pc.path + "/ro.txt", "keep");
    chmod((pc.path + "/ro.txt").c_str(), 0444);
    struct Case {
        const char *dest, *err;
        int code;
    } cases[] = {
        {"ro.txt", "ERROR SYS0005: Could not open destination file\n", 58},
        {"nodir/x.txt", "ERROR SYS0002: Could not open destination file\n", 55},
        {"nodir/", "ERROR SYS0002: Could not open destination file\n", 55},   // the folder is where the file is made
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

// Targets that are no plain file: a symbolic link is written through to the
// file it names, a FIFO and a device are written in place and stay what they
// were. Nothing is left beside them.
TEST_F(Tavget, LinksFifosAndDevicesAreWrittenNotReplaced) {
    const std::string data = pattern(70000);   // more than a pipe holds at once
    write_file(dev.m + "/F.BIN", data);
    mkdir((pc.path + "/real").c_str(), 0755);
    write_file(pc.path + "/real/old.bin", "old");
    ASSERT_EQ(symlink("real/old.bin", (pc.path + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((pc.path + "/fifo").c_str(), 0644), 0);
    // A device node of our own where the machine allows it, else the system's.
    const bool node = mknod((pc.path + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::string null_device = node ? pc.path + "/null" : "/dev/null";

    struct Case {
        std::string dest;
        mode_t type;           // what the name is after the run
        const char *written;   // the file that must hold the data; nullptr: none
    } cases[] = {
        {"link", S_IFLNK, "real/old.bin"},
        {"fifo", S_IFIFO, nullptr},
        {null_device, S_IFCHR, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        // The FIFO's reader comes late: the run waits for it, as a shell would.
        std::string from_fifo;
        std::atomic<bool> read_done{false};
        std::thread reader;
        if (c.type == S_IFIFO) {
            reader = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                from_fifo = read_file(pc.path + "/fifo");
                read_done = true;
            });
        }
        auto r = get({"--", "M:\\F.BIN", c.dest});
        if (reader.joinable()) {
            // A run that never opened the FIFO must not leave the reader blocked.
            if (!read_done) close(open((pc.path + "/fifo").c_str(), O_WRONLY | O_NONBLOCK));
            reader.join();
            EXPECT_TRUE(from_fifo == data) << from_fifo.size();
        }
        EXPECT_EQ(r.code, 0) << r.err;
        struct stat st;
        ASSERT_EQ(lstat((c.dest[0] == '/' ? c.dest : pc.path + "/" + c.dest).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        if (c.written) {
            EXPECT_TRUE(read_file(pc.path + "/" + c.written) == data);
        }
    }
    std::vector<std::string> names{"fifo", "link", "real"};
    if (node) names.insert(names.begin() + 2, "null");
    EXPECT_EQ(entries(pc.path), names);
    EXPECT_EQ(entries(pc.path + "/real"), std::vector<std::string>{"old.bin"});
}

// A link that leads nowhere is not written through, as cp refuses it: in a
// shared folder its owner would choose where the file is made. Nothing is
// linked, made or changed.
// A symbolic link swapped in for the old target during the run lends the
// new file no owner or mode and takes none from it: the file it names stays
// as it was.
TEST(TavgetRace, ALinkSwappedInForTheTargetChangesNoOtherFile) {
    Device dev({"--fault", "19=late:400,count=1"});
    tavtest::TempDir pc;
    write_file(dev.m + "/F.BIN", pattern(3000));
    write_file(pc.path + "/dst.bin", "old");
    chmod((pc.path + "/dst.bin").c_str(), 0600);
    write_file(pc.path + "/other", "other");
    chmod((pc.path + "/other").c_str(), 0640);
    tavtest::Child child = spawn_in(dev, pc.path, "tavget", {"M:\\F.BIN", "dst.bin"}, {{"TAVTIMEOUT", "3000"}});
    ASSERT_TRUE(wait_for_stderr(child, "Opening"));
    ASSERT_EQ(unlink((pc.path + "/dst.bin").c_str()), 0);
    ASSERT_EQ(symlink("other", (pc.path + "/dst.bin").c_str()), 0);
    auto r = tavtest::wait(child);
    EXPECT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((pc.path + "/other").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(pc.path + "/other"), "other");
}

TEST_F(Tavget, DanglingLinksAreRefused) {
    write_file(dev.m + "/F.BIN", "data");
    mkdir((pc.path + "/real").c_str(), 0755);
    ASSERT_EQ(symlink("real/new.bin", (pc.path + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("dangling", (pc.path + "/chain").c_str()), 0);
    ASSERT_EQ(symlink("real/new.bin", (pc.path + "/real/F.BIN").c_str()), 0);
    struct Case {
        const char *dest, *named;
    } cases[] = {{"dangling", "dangling"}, {"chain", "chain"}, {"real", "real/F.BIN"}, {"real/", "real/F.BIN"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        auto r = get({"M:\\F.BIN", c.dest});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, std::string("ERROR SYS0080: not writing through dangling symlink '") + c.named + "'\n");
        EXPECT_FALSE(linked(r));
        EXPECT_FALSE(exists(pc.path + "/real/new.bin"));
    }
    EXPECT_EQ(entries(pc.path), (std::vector<std::string>{"chain", "dangling", "real"}));
    EXPECT_EQ(entries(pc.path + "/real"), std::vector<std::string>{"F.BIN"});
}

// A user who may not write the folder learns it before anything is sent.
TEST_F(Tavget, UnwritableFolderIsRefusedBeforeLinking) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run tavget as a user without write access";
    write_file(dev.m + "/F.BIN", "data");
    chmod(pc.path.c_str(), 0755);
    mkdir((pc.path + "/locked").c_str(), 0755);   // root's: not writable for nobody
    write_file(pc.path + "/locked/old.bin", "old");
    chmod((pc.path + "/locked/old.bin").c_str(), 0666);   // the file may be written, its folder not
    for (const char *dest : {"locked/new.bin", "locked/", "locked", "locked/old.bin"}) {
        SCOPED_TRACE(dest);
        tavtest::RunOptions o = dev.options({});
        o.cwd = pc.path;
        auto r = tavtest::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               tavtest::bin("tavget"), "M:\\F.BIN", dest},
                              o);
        EXPECT_EQ(r.err, "ERROR SYS0005: Could not open destination file\n");
        EXPECT_EQ(r.code, 58);
    }
    EXPECT_EQ(read_file(pc.path + "/locked/old.bin"), "old");
    EXPECT_EQ(entries(pc.path + "/locked"), std::vector<std::string>{"old.bin"});
}

TEST(TavgetFailures, LeaveThePcFilesAsTheyWere) {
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
TEST_F(Tavget, FullDiskKeepsTheOldFile) {
    write_file(dev.m + "/BIG.BIN", pattern(256 << 10));
    std::string disk = pc.path + "/disk";
    mkdir(disk.c_str(), 0755);
    struct Mount {
        std::string at;
        bool done;
        ~Mount() {
            if (done) umount2(at.c_str(), MNT_DETACH);
        }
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
        r = tavtest::run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64 && exec \"$0\" \"$@\"", tavtest::bin("tavget"),
                          "M:\\BIG.BIN", "disk/old.bin"},
                         o);
        EXPECT_NE(r.err.find("Could not write destination file\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.code, 3);   // EFBIG has no code of its own
    }
    EXPECT_TRUE(read_file(disk + "/old.bin") == "old");
    EXPECT_EQ(entries(disk), std::vector<std::string>{"old.bin"});
}

TEST_F(Tavget, CommandLine) {
    write_file(dev.m + "/A.TXT", "a");
    const std::string usage = "2 arguments expected: source and destination filenames\n";
    expect_command_lines(
        dev, pc.path, "tavget",
        {
            {{"M:\\A.TXT"}, {}, 5, usage},
            {{"/!Q", "M:\\A.TXT"}, {}, 5, usage},   // option words never count among the names
            {{"M:\\A.TXT", "a.txt", "b.txt"}, {{"TAVOPT", "/!V"}}, 5, usage},
            {{"M:\\A.TXT", "a.txt", "/x"}, {}, 1, "invalid option `/x'\n"},
            {{"--", "M:\\A.TXT", pc.path + "/abs.txt"}, {}, 0, ""},   // a path from the root after "--"
        });
    EXPECT_EQ(read_file(pc.path + "/abs.txt"), "a");
    EXPECT_FALSE(exists(pc.path + "/a.txt"));
}

}   // namespace

namespace {

// On a scripted device: what a copy asks without signs of trouble (the size
// once more after the read, nothing else), and a first answer that is a
// well-formed record of another, shorter file.
TEST(TavgetWire, TheSizeIsConfirmedAndNothingElseIsAsked) {
    const std::string name = "M:\\DOCS\\A.TXT", data = "0123456789";
    struct Case {
        const char *what;
        bool other_record;
        int code;
        std::vector<int> commands;
    } cases[] = {
        {"a clean copy", false, 0, {14, 16, 19, 17, 14}},
        {"another file's record first", true, 3, {14, 16, 19, 17, 14}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        peerfiles::Files device;
        device.files[name] = data;
        int queries = 0;
        if (c.other_record) {
            device.first = [&](const tavpeer::Frame &f) {
                if (f.cmd != 14 || queries++ > 0) return std::string();
                return tavpeer::ack(tavpeer::entry(0x20, 4, 1000000000, "M:\\DOCS\\B.TXT"), 1);
            };
        }
        tavpeer::ScriptedPeer peer(tavpeer::with_link(std::ref(device)));
        tavtest::TempDir pc;
        tavtest::RunOptions o;
        o.env = {{"TAVDEV", peer.path}, {"TAVTIMEOUT", "100"}};
        o.cwd = pc.path;
        auto r = tavtest::run({tavtest::bin("tavget"), name, "a.txt"}, o);
        EXPECT_EQ(r.code, c.code) << r.err;
        std::vector<int> sent;
        for (const auto &f : peerfiles::file_requests(peer)) sent.push_back(f.cmd);
        EXPECT_EQ(sent, c.commands);
        if (c.code == 0) {
            EXPECT_EQ(read_file(pc.path + "/a.txt"), data);
        } else {
            EXPECT_NE(r.err.find("verify failed: " + name + " has 10 bytes on the device, 4 were read\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(exists(pc.path + "/a.txt"));
        }
    }
}

}   // namespace
