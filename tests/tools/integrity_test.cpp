// tavput, tavget and tavlist against a device that answers late, never, or
// garbled, that corrupts data silently or floods a listing, and against the
// user's Ctrl-C and termination signals: a run never ends well with a wrong
// file, and every run can be stopped.
#include <signal.h>

#include <chrono>

#include "copy_files.h"

using namespace onedev;
using namespace copyfiles;

namespace {

// Six chunks of 1024 bytes at most.
const std::vector<std::string> kSmallFrames = {"--max-frame", "1124", "--utc-offset", "0"};
const size_t kSize = 6000;

std::vector<std::string> with_fault(const std::string &fault)
{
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
TEST(Integrity, PutSurvivesWriteRepliesLateLostOrGarbled)
{
    const FaultCase cases[] = {
        {"20=late:800,after=2,count=1", 0}, {"20=lost,after=2,count=1", 0}, {"20=flip,after=2,count=1", 0},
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

TEST(Integrity, GetSurvivesReadRepliesLateLostOrGarbled)
{
    const FaultCase cases[] = {
        {"19=late:800,after=2,count=1", 0}, {"19=lost,after=3,count=1", 0}, {"19=flip,after=1,count=1", 0},
        {"19=short,after=4,count=1", 0},     {"19=late:800,after=2,count=3", 0}, {"19=lost,after=2", 4},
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
TEST(Integrity, PutChecksTheSizeOfTheDeviceCopy)
{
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
TEST(Integrity, VerifyCatchesSilentCorruption)
{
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

struct SignalCase {
    const char *what;
    std::string program;
    std::vector<std::string> args;
    std::string fault;
    int sig;
    int code;            // the exit status: non-zero, or 128 + the signal
    std::string err_part;
    std::string out_part = "";   // what standard output got before the end
};

// Ctrl-C stops a copy or a listing at the next chunk or record; SIGTERM and
// SIGHUP do too and then end the process by the signal. The PC target stays
// as it was and no temporary file is left.
TEST(Integrity, SignalsStopCopiesAndListings)
{
    const std::string interrupted = "SYS61444: Interrupted system call\n";
    const SignalCase cases[] = {
        {"Ctrl-C in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=late:100", SIGINT, 3, interrupted},
        {"Ctrl-C in tavput", "tavput", {"src.bin", "M:\\DST.BIN"}, "20=late:100", SIGINT, 3,
         interrupted + "the copy on the device is incomplete: M:\\DST.BIN\n"},
        {"Ctrl-\\ in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=late:100", SIGQUIT, 3, interrupted},
        {"Ctrl-C in a flood listing", "tavlist", {"/s", "M:\\"}, "9=flood", SIGINT, 3, interrupted},
        {"SIGTERM in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=late:100", SIGTERM, 128 + SIGTERM, ""},
        {"SIGHUP in tavget", "tavget", {"M:\\SRC.BIN", "dst.bin"}, "19=late:100", SIGHUP, 128 + SIGHUP, ""},
        {"SIGTERM in tavput", "tavput", {"src.bin", "M:\\DST.BIN"}, "20=late:100", SIGTERM, 128 + SIGTERM, ""},
        {"SIGTERM in a flood listing", "tavlist", {"M:\\"}, "9=flood", SIGTERM, 128 + SIGTERM, "",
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
        tavtest::RunOptions o = dev.options({{"TAVTIMEOUT", "300"}});
        o.cwd = pc.path;
        std::vector<std::string> argv{tavtest::bin(c.program)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        tavtest::Child child = tavtest::spawn(argv, o);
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
    }
}

// A listing that never ends, or that trickles, ends in failure by itself.
TEST(Integrity, ListingsThatDoNotEndAreBounded)
{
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
}

}  // namespace
