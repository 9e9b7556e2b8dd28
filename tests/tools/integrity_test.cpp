// tavput, tavget and tavlist against a device that answers late, never, or
// garbled, that corrupts data silently or floods a listing, and against the
// user's Ctrl-C and termination signals: a run never ends well with a wrong
// file, and every run can be stopped.
#include <signal.h>

#include <chrono>
#include <thread>

#include "copy_files.h"

using namespace onedev;
using namespace copyfiles;

namespace {

// Six chunks of 1024 bytes at most.
const std::vector<std::string> kSmallFrames = {"--max-frame", "1124", "--utc-offset", "0"};
const size_t kSize = 6000;

std::vector<std::string> with_fault(const std::string &fault) {
    std::vector<std::string> args = kSmallFrames;
    args.insert(args.end(), {"--fault", fault});
    return args;
}

struct FaultCase {
    const char *fault;
    int code;   // 0: the copy recovers; else it fails and says so
};

// The device carried the chunk out, but its answer came late, never or
// garbled: the copy gets back in step, or fails; it never stores or fetches
// a chunk twice. A late answer (800 ms) comes after the time-out (500 ms),
// while the library drains the line.
TEST(Integrity, PutSurvivesWriteRepliesLateLostOrGarbled) {
    const FaultCase cases[] = {
        {"20=late:800,after=2,count=1", 0}, {"20=lost,after=2,count=1", 0},  {"20=flip,after=2,count=1", 0},
        {"20=flip:2,after=1,count=2", 0},   {"20=short,after=4,count=1", 0}, {"20=lost,after=2", 4},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.fault);
        Device dev(with_fault(c.fault));
        tavtest::TempDir pc;
        write_file(pc.path + "/src.bin", pattern(kSize));
        auto r = run_in(dev, pc.path, "tavput", {"src.bin", "M:\\DST.BIN"}, {{"TAVTIMEOUT", "50"}});
        EXPECT_EQ(r.code, c.code) << r.err;
        if (r.code == 0) {
            EXPECT_TRUE(read_file(dev.m + "/DST.BIN") == pattern(kSize));
        }
    }
}

TEST(Integrity, GetSurvivesReadRepliesLateLostOrGarbled) {
    const FaultCase cases[] = {
        {"19=late:800,after=2,count=1", 0}, {"19=lost,after=3,count=1", 0},     {"19=flip,after=1,count=1", 0},
        {"19=short,after=4,count=1", 0},    {"19=late:800,after=2,count=3", 0}, {"19=lost,after=2", 4},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.fault);
        Device dev(with_fault(c.fault));
        tavtest::TempDir pc;
        write_file(dev.m + "/SRC.BIN", pattern(kSize));
        write_file(pc.path + "/dst.bin", "old");
        auto r = run_in(dev, pc.path, "tavget", {"M:\\SRC.BIN", "dst.bin"}, {{"TAVTIMEOUT", "50"}});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(read_file(pc.path + "/dst.bin") == (r.code == 0 ? pattern(kSize) : "old"));
        EXPECT_EQ(entries(pc.path), std::vector<std::string>{"dst.bin"});
    }
}

// After the close tavput asks the device how large its copy is; a size
// that differs from the source fails the run (here the device's answer to
// that question has a bit of the size flipped).
TEST(Integrity, PutChecksTheSizeOfTheDeviceCopy) {
    Device dev(with_fault("14=flip:6,after=1,count=1"));
    tavtest::TempDir pc;
    write_file(pc.path + "/src.bin", pattern(kSize));
    auto r = run_in(dev, pc.path, "tavput", {"src.bin", "M:\\DST.BIN"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("the copy on the device is 6001 bytes, expected 6000\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Setting date/time"), std::string::npos) << r.err;
}

// /v reads the device file back: a copy that went wrong without any sign on
// the line is caught both ways.
TEST(Integrity, VerifyCatchesSilentCorruption) {
    {
        Device dev(with_fault("20=corrupt,after=1,count=1"));
        tavtest::TempDir pc;
        write_file(pc.path + "/src.bin", pattern(kSize));
        auto plain = run_in(dev, pc.path, "tavput", {"src.bin", "M:\\PLAIN.BIN"});
        EXPECT_EQ(plain.code, 0) << plain.err;   // the size is right: only /v can tell
        EXPECT_FALSE(read_file(dev.m + "/PLAIN.BIN") == pattern(kSize));
        for (const char *option : {"/v", "-V"}) {
            auto r = run_in(dev, pc.path, "tavput", {option, "src.bin", "M:\\DST.BIN"});
            EXPECT_EQ(r.code, 0) << r.err;   // the fault struck once; now the copy is good
        }
    }
    {
        Device dev(with_fault("20=corrupt,after=1,count=1"));
        tavtest::TempDir pc;
        write_file(pc.path + "/src.bin", pattern(kSize));
        auto r = run_in(dev, pc.path, "tavput", {"src.bin", "M:\\DST.BIN", "/v"});
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find("verify failed: M:\\DST.BIN and its copy differ at byte 1025\n"), std::string::npos)
            << r.err;
    }
    {
        // The first read's third chunk comes back with a byte changed.
        Device dev(with_fault("19=flip:9,after=2,count=1"));
        tavtest::TempDir pc;
        write_file(dev.m + "/SRC.BIN", pattern(kSize));
        write_file(pc.path + "/dst.bin", "old");
        auto r = run_in(dev, pc.path, "tavget", {"/v", "M:\\SRC.BIN", "dst.bin"});
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find("verify failed: M:\\SRC.BIN and its copy differ at byte 2053\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(pc.path + "/dst.bin"), "old");
        EXPECT_EQ(entries(pc.path), std::vector<std::string>{"dst.bin"});
        // Without the fault /v passes; with /v the options are not counted.
        auto good = run_in(dev, pc.path, "tavget", {"M:\\SRC.BIN", "dst.bin", "/v"});
        EXPECT_EQ(good.code, 0) << good.err;
        EXPECT_TRUE(read_file(pc.path + "/dst.bin") == pattern(kSize));
    }
}

// A stray answer (one sent twice, the copy 0 to 200 ms later, or one more
// than two time-outs late) may be taken for the next chunk's: the library
// reports it, and tavget reads the file again; only a copy that two reads
// agree on is stored (a third read decides once).
TEST(Integrity, GetReadsAgainAfterAStrayAnswer) {
    const char *faults[] = {"19=dup:60,after=1,count=1",   "19=dup:0,after=2,count=1", "19=dup:150,after=3,count=1",
                            "19=dup,after=4,count=1",      "16=dup:30,count=1",        "17=dup:30,count=1",
                            "19=late:1300,after=2,count=1"};
    for (const char *fault : faults) {
        for (const char *verify : {"", "/v"}) {
            SCOPED_TRACE(std::string(fault) + " " + verify);
            Device dev(with_fault(fault));
            tavtest::TempDir pc;
            write_file(dev.m + "/SRC.BIN", pattern(kSize));
            write_file(pc.path + "/dst.bin", "old");
            std::vector<std::string> args{"M:\\SRC.BIN", "dst.bin"};
            if (*verify) args.push_back(verify);
            auto r = run_in(dev, pc.path, "tavget", args, {{"TAVTIMEOUT", "50"}});
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(read_file(pc.path + "/dst.bin") == pattern(kSize));
            EXPECT_EQ(entries(pc.path), std::vector<std::string>{"dst.bin"});
        }
    }
}

// tavget asks for the size again after the read: a changed bit in the first
// answer, or a file that grew after it, fails the copy with /V and without.
TEST(Integrity, GetConfirmsTheSize) {
    const std::string data = pattern(13289);
    const std::string short_by_one = "verify failed: M:\\SRC.BIN has 13289 bytes on the device, 13288 were read\n";
    for (const char *verify : {"", "/v"}) {
        SCOPED_TRACE(verify);
        Device dev(with_fault("14=flip:6,count=1"));   // the lowest bit of the size
        tavtest::TempDir pc;
        write_file(dev.m + "/SRC.BIN", data);
        write_file(pc.path + "/dst.bin", "old");
        std::vector<std::string> args{"M:\\SRC.BIN", "dst.bin"};
        if (*verify) args.push_back(verify);
        auto r = run_in(dev, pc.path, "tavget", args);
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find(short_by_one), std::string::npos) << r.err;
        EXPECT_EQ(read_file(pc.path + "/dst.bin"), "old");
    }
    // The open is answered late; meanwhile the file grows by a byte.
    Device dev(with_fault("16=late:500"));
    tavtest::TempDir pc;
    write_file(dev.m + "/SRC.BIN", data.substr(0, 13288));
    tavtest::Child child = spawn_in(dev, pc.path, "tavget", {"M:\\SRC.BIN", "dst.bin"});
    ASSERT_TRUE(wait_for_stderr(child, "Opening  "));
    write_file(dev.m + "/SRC.BIN", data);
    auto r = tavtest::wait(child);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find(short_by_one), std::string::npos) << r.err;
    EXPECT_FALSE(exists(pc.path + "/dst.bin"));
}

// tavput over an existing 50,000-byte file: whatever goes wrong, and in
// whichever step, the run ends with the new copy in place (exit 0) or the
// old file whole under its name; what else is left on the device is named.
struct PutCase {
    const char *fault;
    int code;               // -1: either the copy goes in or the old file stays
    std::string err_part;   // besides the report
};

void expect_old_file_whole(const PutCase &c, const std::vector<std::string> &extra = {}) {
    SCOPED_TRACE(std::string(c.fault) + (extra.empty() ? "" : " " + extra[0]));
    const std::string old = pattern(50000).substr(1000);
    Device dev(with_fault(c.fault));
    tavtest::TempDir pc;
    write_file(dev.m + "/DST.BIN", old);
    write_file(pc.path + "/src.bin", pattern(kSize));
    std::vector<std::string> args{"src.bin", "M:\\DST.BIN"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto start = std::chrono::steady_clock::now();
    auto r = run_in(dev, pc.path, "tavput", args, {{"TAVTIMEOUT", "50"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    if (c.code >= 0) {
        EXPECT_EQ(r.code, c.code) << r.err;
    }
    EXPECT_TRUE(read_file(dev.m + "/DST.BIN") == (r.code == 0 ? pattern(kSize) : old));
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    for (const std::string &name : entries(dev.m)) {
        if (name != "DST.BIN") {
            EXPECT_NE(r.err.find("M:\\" + name), std::string::npos) << name << "\n" << r.err;
        }
    }
}

// The steps that put the checked copy in place: the old file aside (the
// first rename), the new one in (the second), the old one erased; each
// refused, its answer lost, or late by one or by two time-outs and more.
TEST(Integrity, PutReplacesAFileWithoutLosingIt) {
    const std::string kept = "M:\\DST.BIN is left as it was\n";
    const PutCase cases[] = {
        {"22=err:-39,count=1", 158, kept},
        {"22=lost,count=1", 0, ""},
        {"22=late:800,count=1", 0, ""},
        {"22=late:1300,count=1", 0, ""},
        {"22=dup:30,count=1", 0, ""},
        {"22=err:-39,after=1,count=1", 158, kept},
        {"22=lost,after=1,count=1", 0, ""},
        {"22=late:800,after=1,count=1", 0, ""},
        {"22=late:1300,after=1,count=1", 0, ""},
        {"22=lost,after=1,count=2", 0, ""},   // the way back lost too
        {"21=err:-39,count=1", 0, ""},        // asked again
        {"21=err:-39", 0, "the old content of M:\\DST.BIN could not be erased: it is M:\\~TW"},
        {"21=lost,count=1", 0, ""},
        {"21=late:1300,count=1", 0, ""},
    };
    for (const PutCase &c : cases) expect_old_file_whole(c);
}

// The copy under its temporary name: refused, lost or late answers, a full
// disk and a stray answer (which has the copy read back before it counts).
TEST(Integrity, PutKeepsTheOldFileUntilTheCopyIsChecked) {
    const std::string kept = "M:\\DST.BIN is left as it was\n";
    const PutCase cases[] = {
        {"16=err:-39", 158, kept},
        // The device holds the handle of an open whose answer was lost: the
        // link is reset, so that it drops it, and the copy is opened again.
        {"16=lost,count=1", 0, ""},
        {"20=lost", 4, kept},
        {"20=err:-37", 160, "the device has no room for the new copy beside the old one; " + kept},
        {"17=lost,count=1", 0, ""},               // settled by a reset; the size check tells
        {"14=lost,after=1,count=1", 0, ""},       // the query for a free temporary name
        {"14=late:800,after=2,count=1", 0, ""},   // the size check, asked again
        {"14=flip:6,after=2,count=1", 3, kept},
        {"20=dup:50,after=2,count=1", 0, ""},
        // Later than the drain after its time-out waits: a handle opened meanwhile
        // may be left open, which keeps the copy from going in.
        {"20=late:1300,after=2,count=1", -1, ""},
    };
    for (const PutCase &c : cases) expect_old_file_whole(c);
    expect_old_file_whole({"20=corrupt,after=1,count=1", 3, kept}, {"/v"});
}

struct SignalCase {
    const char *what;
    std::string program;
    std::vector<std::string> args;
    std::string fault;
    int sig;
    int code;   // the exit status: non-zero, or 128 + the signal
    std::string err_part;
    std::string out_part = "";   // what standard output got before the end
};

// Ctrl-C stops a copy or a listing at the next chunk or record; SIGTERM and
// SIGHUP do too and then end the process by the signal. The PC target stays
// as it was and no temporary file is left.
TEST(Integrity, SignalsStopCopiesAndListings) {
    const std::string interrupted = "SYS61444: Interrupted system call\n";
    const SignalCase cases[] = {
        {"Ctrl-C in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=late:100", SIGINT, 3, interrupted},
        {"Ctrl-C in tavput", "tavput", {"src.bin", "M:\\DST.BIN"}, "20=late:100", SIGINT, 3, interrupted},
        {"Ctrl-C in tavput over a file",
         "tavput",
         {"src.bin", "M:\\SRC.BIN"},
         "20=late:100",
         SIGINT,
         3,
         "Deleting                         \rM:\\SRC.BIN is left as it was\n"},
        {"Ctrl-\\ in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=late:100", SIGQUIT, 3, interrupted},
        {"Ctrl-C in a flood listing", "tavlist", {"/s", "M:\\"}, "9=flood", SIGINT, 3, interrupted},
        {"SIGTERM in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=late:100", SIGTERM, 128 + SIGTERM, ""},
        {"SIGHUP in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=late:100", SIGHUP, 128 + SIGHUP, ""},
        {"SIGTERM in tavput", "tavput", {"src.bin", "M:\\DST.BIN"}, "20=late:100", SIGTERM, 128 + SIGTERM, ""},
        {"SIGTERM in tavput over a file",
         "tavput",
         {"src.bin", "M:\\SRC.BIN"},
         "20=late:100",
         SIGTERM,
         128 + SIGTERM,
         "M:\\SRC.BIN is left as it was\n"},
        {"SIGTERM in a flood listing",
         "tavlist",
         {"M:\\"},
         "9=flood",
         SIGTERM,
         128 + SIGTERM,
         "",
         "Directory of M:\\*.*\n"},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.what);
        Device dev(with_fault(c.fault));
        tavtest::TempDir pc;
        const std::string data = pattern(40 * 1024);
        write_file(dev.m + "/SRC.BIN", data);
        write_file(pc.path + "/src.bin", data);
        write_file(pc.path + "/dst.bin", "old");
        tavtest::Child child = spawn_in(dev, pc.path, c.program, c.args, {{"TAVTIMEOUT", "300"}});
        const bool running = wait_for_stderr(child, c.program == "tavlist" ? "Reading file data" : "Transferred 2");
        kill(child.pid, c.sig);
        auto start = std::chrono::steady_clock::now();
        tavtest::RunResult r = tavtest::wait(child, 20);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(running);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.out_part), std::string::npos) << r.out;
        EXPECT_EQ(read_file(pc.path + "/dst.bin"), "old");
        EXPECT_EQ(entries(pc.path), (std::vector<std::string>{"dst.bin", "src.bin"}));
        // On the device the old file is whole, and nothing new is left.
        EXPECT_TRUE(read_file(dev.m + "/SRC.BIN") == data);
        EXPECT_EQ(entries(dev.m), std::vector<std::string>{"SRC.BIN"});
    }
}

// A listing that never ends, or that trickles, ends in failure by itself.
TEST(Integrity, ListingsThatDoNotEndAreBounded) {
    {
        Device dev(with_fault("9=flood"));
        auto r = dev.run("tavlist", {"/!Q", "/b", "M:\\"});
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find("SYS61530: Message too long\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("F0000001.TXT"), std::string::npos);   // nothing kept
    }
    {
        // 24-byte records at a byte every 100 ms: each byte is in time, no
        // record is.
        Device dev(with_fault("9=trickle:100"));
        auto start = std::chrono::steady_clock::now();
        auto r = dev.run("tavlist", {"/!Q", "/b", "M:\\"}, {{"TAVTIMEOUT", "100"}});
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
    {
        // A record every 50 ms, each well in time: the whole listing may take
        // 40 time-outs (8 s here), not the hours its entry bound allows.
        Device dev(with_fault("9=trickle:2"));
        auto start = std::chrono::steady_clock::now();
        auto r = dev.run("tavlist", {"/b", "M:\\"}, {{"TAVTIMEOUT", "20"}});
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_NE(r.err.find("Reading file data (50)"), std::string::npos);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

// Ctrl-C or SIGTERM while an answer trickles in, each byte in time and the
// whole well within its line time (8 KiB at 9600 bit/s: 8.5 s): the run
// stops within about one time-out (1 s) of the signal.
TEST(Integrity, SignalsCutATricklingAnswer) {
    const std::vector<std::string> slow_line = {"--max-bps", "9600", "--max-frame", "8292"};
    const SignalCase cases[] = {
        {"Ctrl-C in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=slow:3", SIGINT, 3, "SYS61444"},
        {"SIGTERM in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=slow:3", SIGTERM, 128 + SIGTERM, ""},
        {"SIGTERM in tavlist", "tavlist", {"M:\\"}, "9=trickle:30", SIGTERM, 128 + SIGTERM, ""},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = slow_line;
        args.insert(args.end(), {"--fault", c.fault});
        Device dev(args);
        tavtest::TempDir pc;
        write_file(dev.m + "/SRC.BIN", pattern(20000));
        write_file(pc.path + "/dst.bin", "old");
        tavtest::Child child = spawn_in(dev, pc.path, c.program, c.args, {{"TAVTIMEOUT", "100"}});
        ASSERT_TRUE(wait_for_stderr(child, c.program == "tavlist" ? "Reading file data (2)" : "Transferred 0%"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(child.pid, c.sig);
        const auto start = std::chrono::steady_clock::now();
        tavtest::RunResult r = tavtest::wait(child, 20);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        EXPECT_EQ(read_file(pc.path + "/dst.bin"), "old");
    }
}

}   // namespace
