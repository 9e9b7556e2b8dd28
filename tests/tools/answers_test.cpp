// Every answer belongs to its request: answers that come late, twice or
// garbled never make a program truncate, erase or rename on a wrong answer,
// nor pass a wrong result as success; lost handles are freed, a replace cut
// between its renames is finished at the next link, and Ctrl-C ends a run
// within one time-out however the device behaves.
#include <signal.h>

#include <chrono>
#include <thread>

#include "copy_files.h"
#include "requests.h"

using namespace onedev;
using namespace copyfiles;

namespace {

std::vector<std::string> faults(std::initializer_list<const char *> list) {
    std::vector<std::string> args;
    for (const char *f : list) args.insert(args.end(), {"--fault", f});
    return args;
}

// Names on the device other than those given.
std::vector<std::string> others(const Device &dev, const std::vector<std::string> &known) {
    std::vector<std::string> left;
    for (const std::string &name : entries(dev.m))
        if (std::find(known.begin(), known.end(), name) == known.end()) left.push_back(name);
    return left;
}

// tavput of a new copy over the device file A.BIN under the fault options
// given: the new copy stands when the run ends well, else the old file; and
// nothing else is left on the device.
void expect_replace_whole(const std::vector<std::string> &server_args) {
    const std::string old_a = pattern(3000), new_a = pattern(5000).substr(7);
    Device dev(server_args);
    tavtest::TempDir pc;
    write_file(dev.m + "/A.BIN", old_a);
    write_file(pc.path + "/new.bin", new_a);
    auto r = run_in(dev, pc.path, "tavput", {"new.bin", "M:\\A.BIN"}, {{"TAVTIMEOUT", "50"}});
    EXPECT_TRUE(read_file(dev.m + "/A.BIN") == (r.code == 0 ? new_a : old_a)) << r.err;
    EXPECT_EQ(others(dev, {"A.BIN"}), std::vector<std::string>{}) << r.err;
}

// A late "no such file" for one name must not be taken for the next name's
// answer: C exists and is replaced whole, or left as it was; never emptied.
// A doubled one taken for the open of the new B leaves no empty B behind.
TEST(Answers, ALateAnswerIsNotTheNextNamesAnswer) {
    const std::string old_c = pattern(800);
    const std::vector<std::vector<std::string>> rows = {
        faults({"14=late:550,after=0,count=1", "14=late:100,after=1,count=1"}),
        faults({"14=dup:5"}),
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row[1]);
        for (int round = 0; round < 2; ++round) {
            Device dev(row);
            tavtest::TempDir pc;
            write_file(dev.m + "/C.TXT", old_c);
            write_file(pc.path + "/B.TXT", "bee\n");
            write_file(pc.path + "/C.TXT", "see\n");
            auto r = run_in(dev, pc.path, "tavput", {"B.TXT", "C.TXT", "M:\\"}, {{"TAVTIMEOUT", "50"}});
            const std::string c = read_file(dev.m + "/C.TXT");
            EXPECT_TRUE(c == old_c || c == "see\n") << c.size() << "\n" << r.err;
            if (r.code == 0) {
                EXPECT_EQ(c, "see\n");
            }
            // B is new: copied whole, or not left on the device at all.
            if (r.code == 0 || exists(dev.m + "/B.TXT")) {
                EXPECT_EQ(read_file(dev.m + "/B.TXT"), "bee\n") << r.err;
            }
            EXPECT_EQ(others(dev, {"B.TXT", "C.TXT"}), std::vector<std::string>{}) << r.err;
        }
    }
}

// A doubled, refused, flooded or trickled answer to a rename of the replace
// never costs the old content: the new copy stands, or the old one.
TEST(Answers, ARenameAnswerInDoubtNeverCostsTheOldFile) {
    const std::vector<std::vector<std::string>> rows = {
        faults({"22=dup:50,after=0,count=1", "22=err:-39,after=1,count=1"}),
        faults({"22=flood,after=1,count=1"}),
        faults({"22=trickle:50,after=1,count=1"}),
        faults({"22=dup:50,after=1,count=1"}),
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row[1]);
        expect_replace_whole(row);
    }
}

// Every read reply doubled, the file a whole number of chunks: two wrong
// reads must never agree. The copy is right, or it fails and writes nothing.
TEST(Answers, DoubledReadRepliesGiveTheRightFile) {
    const std::string data = pattern(4 * 1024);   // four chunks of 1024
    for (const char *verify : {"", "/V"}) {
        for (const char *fault : {"19=dup:30", "19=dup:5"}) {
            SCOPED_TRACE(std::string(fault) + " " + verify);
            Device dev({"--max-frame", "1124", "--fault", fault});
            tavtest::TempDir pc;
            write_file(dev.m + "/A.BIN", data);
            std::vector<std::string> args{"M:\\A.BIN", "got.bin"};
            if (*verify) args.push_back(verify);
            auto r = run_in(dev, pc.path, "tavget", args, {{"TAVTIMEOUT", "100"}});
            if (r.code == 0) {
                EXPECT_TRUE(read_file(pc.path + "/got.bin") == data) << r.err;
            } else {
                EXPECT_FALSE(exists(pc.path + "/got.bin"));
            }
            EXPECT_EQ(r.code, 0) << r.err;
        }
    }
}

// Every answer of one kind doubled through a run over several files: each
// copy is right. (A doubled close once cost a later file: the reset that
// freed the handles took the doubled answer of a close for its own.)
TEST(Answers, DoubledAnswersThroughAPatternRun) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 8; ++i) files["F0" + std::to_string(i) + ".BIN"] = pattern(5000 + 7 * i).substr(i);
    for (const char *fault : {"17=dup:5", "16=dup:5", "9=dup:5", "19=dup:5"}) {
        SCOPED_TRACE(fault);
        Device dev({"--fault", fault});
        for (const auto &[name, text] : files) write_file(dev.m + "/" + name, text);
        tavtest::TempDir pc;
        mkdir((pc.path + "/out").c_str(), 0755);
        auto r = run_in(dev, pc.path, "tavget", {"M:\\*.BIN", "out/"}, {{"TAVTIMEOUT", "50"}});
        EXPECT_EQ(r.code, 0) << r.err;
        std::map<std::string, std::string> got;
        for (const std::string &name : entries(pc.path + "/out")) got[name] = read_file(pc.path + "/out/" + name);
        EXPECT_TRUE(got == files) << r.err;
    }
}

// A doubled acknowledgement of one erase never stands for the next erase's
// refusal.
TEST(Answers, ADoubledEraseAnswerIsNotTheNextOnes) {
    Device dev(faults({"21=dup:50,after=0,count=1"}));
    write_file(dev.m + "/A.TXT", "a");
    write_file(dev.m + "/B.TXT", "b");
    chmod((dev.m + "/B.TXT").c_str(), 0444);
    auto r = dev.run("taverase", {"M:\\A.TXT", "M:\\B.TXT"}, {{"TAVTIMEOUT", "50"}});
    EXPECT_EQ(r.code, 158) << r.err;
    EXPECT_FALSE(exists(dev.m + "/A.TXT"));
    EXPECT_EQ(read_file(dev.m + "/B.TXT"), "b");
}

// The listing stream with one byte changed anywhere: a run that ends well
// has every file, right. A change in a record's count or name length is a
// malformed record and the folder is listed again; one in a name, size or
// time shows only to /V, which lists the folder until two listings agree.
TEST(Answers, AChangedListingByteNeverLosesFiles) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 4; ++i) files["F0" + std::to_string(i) + ".BIN"] = pattern(100 + 7 * i).substr(i);
    // "ACK", then for each entry a count byte and 11 + 7 bytes, then the end.
    const int stream = 3 + 4 * (1 + 11 + 7) + 1;
    for (int at = 0; at < stream; ++at) {
        SCOPED_TRACE(at);
        const std::string fault = "9=flip:" + std::to_string(at) + ",count=1";
        Device dev({"--fault", fault});
        for (const auto &[name, text] : files) write_file(dev.m + "/" + name, text);
        tavtest::TempDir pc;
        mkdir((pc.path + "/out").c_str(), 0755);
        auto r = run_in(dev, pc.path, "tavget", {"M:\\*.BIN", "out/", "/V"}, {{"TAVTIMEOUT", "50"}});
        if (r.code != 0) continue;
        std::map<std::string, std::string> got;
        for (const std::string &name : entries(pc.path + "/out")) got[name] = read_file(pc.path + "/out/" + name);
        EXPECT_TRUE(got == files) << r.err;
    }
    // The counts and name lengths: tavlist shows every entry.
    for (int entry = 0; entry < 4; ++entry) {
        for (int part : {0, 11}) {
            const int at = 3 + entry * 19 + part;
            SCOPED_TRACE(at);
            Device dev({"--fault", "9=flip:" + std::to_string(at) + ",count=1"});
            for (const auto &[name, text] : files) write_file(dev.m + "/" + name, text);
            auto r = dev.run("tavlist", {"/b", "M:\\"}, {{"TAVTIMEOUT", "50"}});
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_NE(r.out.find("F00.BIN\nF01.BIN\nF02.BIN\nF03.BIN\n"), std::string::npos) << r.out;
        }
    }
}

// A lost or late answer to the open or close of the temporary copy: the
// device may hold a handle, which keeps the copy from being erased; the link
// is reset so that it drops it. Nothing is left on the device.
TEST(Answers, LostHandlesAreFreed) {
    for (const char *fault : {"16=lost,count=1", "16=late:700,count=1", "17=lost,count=1", "17=late:700,count=1",
                              "17=err:-39,count=1", "16=flip:9,count=1", "17=flood,count=1"}) {
        SCOPED_TRACE(fault);
        expect_replace_whole({"--fault", fault});
    }
}

// A replace cut between its two renames (the device stops answering them)
// leaves the old content aside and names it; once the line is mended, the
// next tavput on this PC finishes it from the record it kept.
TEST(Answers, AReplaceCutBetweenItsRenamesIsFinishedAtTheNextLink) {
    const std::string old_a = pattern(3000), new_a = pattern(5000).substr(5);
    tavtest::TempDir pc;
    write_file(pc.path + "/new.bin", new_a);
    write_file(pc.path + "/other.txt", "other\n");
    Device dev(faults({"22=silent,after=1", "14=silent,after=3"}));
    write_file(dev.m + "/A.BIN", old_a);
    auto cut = run_in(dev, pc.path, "tavput", {"new.bin", "M:\\A.BIN"}, {{"TAVTIMEOUT", "30"}});
    EXPECT_NE(cut.code, 0);
    EXPECT_NE(cut.err.find("could not be replaced: its old content is M:\\~TW"), std::string::npos) << cut.err;
    EXPECT_FALSE(exists(dev.m + "/A.BIN"));
    EXPECT_EQ(entries(dev.m).size(), 2u);

    kill(dev.server->pid, SIGUSR1);
    auto next = run_in(dev, pc.path, "tavput", {"other.txt", "M:\\"}, {{"TAVTIMEOUT", "30"}});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_NE(next.err.find("finished replacing M:\\A.BIN, which an earlier run left cut"), std::string::npos)
        << next.err;
    EXPECT_TRUE(read_file(dev.m + "/A.BIN") == new_a);
    EXPECT_EQ(others(dev, {"A.BIN", "other.txt"}), std::vector<std::string>{});
    // Done once: a third run has nothing to repair.
    auto third = run_in(dev, pc.path, "tavput", {"other.txt", "M:\\"}, {{"TAVTIMEOUT", "30"}});
    EXPECT_EQ(third.err.find("earlier run"), std::string::npos) << third.err;
}

// A replace whose new copy stands in place but whose old content could not
// be erased keeps its record; when the file is deleted afterwards, the next
// link must not bring the old content back under its name.
TEST(Answers, AnOldContentLeftAsideNeverComesBackAfterItsFileWasDeleted) {
    tavtest::TempDir pc;
    write_file(pc.path + "/new.bin", pattern(2000));
    write_file(pc.path + "/other.txt", "other\n");
    Device dev(faults({"21=err:-39"}));
    write_file(dev.m + "/A.BIN", pattern(3000));
    auto put = run_in(dev, pc.path, "tavput", {"new.bin", "M:\\A.BIN"}, {{"TAVTIMEOUT", "30"}});
    EXPECT_EQ(read_file(dev.m + "/A.BIN"), pattern(2000)) << put.err;
    ASSERT_EQ(others(dev, {"A.BIN"}).size(), 1u) << "the old content stands aside";
    std::remove((dev.m + "/A.BIN").c_str());

    kill(dev.server->pid, SIGUSR1);
    auto next = run_in(dev, pc.path, "tavput", {"other.txt", "M:\\"}, {{"TAVTIMEOUT", "30"}});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_FALSE(exists(dev.m + "/A.BIN")) << next.err;
    EXPECT_EQ(others(dev, {"other.txt"}), std::vector<std::string>{}) << next.err;
}

// Ctrl-C while the device has stopped answering ends the whole run within
// one time-out of the signal, clean-up included; a second Ctrl-C ends it at
// once, naming what is left on the device.
TEST(Answers, CtrlCEndsTheRunWithinOneTimeOut) {
    using Clock = std::chrono::steady_clock;
    for (int presses : {1, 2}) {
        SCOPED_TRACE(presses);
        Device dev({"--max-frame", "1124", "--fault", "20=late:100"});
        tavtest::TempDir pc;
        write_file(dev.m + "/A.BIN", pattern(3000));
        write_file(pc.path + "/new.bin", pattern(20000));
        tavtest::Child child = spawn_in(dev, pc.path, "tavput", {"new.bin", "M:\\A.BIN"}, {{"TAVTIMEOUT", "300"}});
        ASSERT_TRUE(wait_for_stderr(child, "Transferred"));
        kill(dev.server->pid, SIGSTOP);   // the device stops answering
        const auto start = Clock::now();
        kill(child.pid, SIGINT);
        if (presses == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(child.pid, SIGINT);
        }
        auto r = tavtest::wait(child);
        const auto took = Clock::now() - start;
        kill(dev.server->pid, SIGCONT);
        EXPECT_NE(r.code, 0);
        // One time-out is 3 s; a second press ends the run at once.
        EXPECT_LT(took, presses == 1 ? std::chrono::milliseconds(4500) : std::chrono::milliseconds(1500));
        EXPECT_TRUE(read_file(dev.m + "/A.BIN") == pattern(3000));
        for (const std::string &name : others(dev, {"A.BIN"}))
            EXPECT_NE(r.err.find("M:\\" + name), std::string::npos) << name << "\n" << r.err;
    }
}

// A cancel after the new copy is in place but before its time and flags:
// the run still fails and says what it did not do.
TEST(Answers, ACancelAfterTheCopyIsInPlaceSaysWhatWasNotDone) {
    Device dev({"--fault", "21=late:400,count=1"});   // the old content's erase
    tavtest::TempDir pc;
    write_file(dev.m + "/A.BIN", pattern(3000));
    write_file(pc.path + "/new.bin", pattern(5000).substr(3));
    tavtest::Child child = spawn_in(dev, pc.path, "tavput", {"new.bin", "M:\\A.BIN"}, {{"TAVTIMEOUT", "3000"}});
    ASSERT_TRUE(wait_for_stderr(child, "Deleting"));
    kill(child.pid, SIGINT);
    auto r = tavtest::wait(child);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(read_file(dev.m + "/A.BIN") == pattern(5000).substr(3));
    EXPECT_NE(r.err.find("M:\\A.BIN has the new content; its time and flags were not set\n"), std::string::npos)
        << r.err;
}

// A clean line pays nothing for all this: a copy of 1 MiB each way makes
// exactly the requests of the copy, one chunk after another.
TEST(Answers, ACleanLinePaysNothing) {
    tavtest::TempDir logs;
    Device dev({"--verbose"}, logs.path + "/requests");
    tavtest::TempDir pc;
    const std::string data = pattern(1 << 20);
    write_file(pc.path + "/big.bin", data);
    ASSERT_EQ(run_in(dev, pc.path, "tavput", {"big.bin", "M:\\BIG.BIN"}).code, 0);
    ASSERT_EQ(run_in(dev, pc.path, "tavget", {"M:\\BIG.BIN", "back.bin"}).code, 0);
    EXPECT_TRUE(read_file(pc.path + "/back.bin") == data);
    const std::vector<int> codes = tavtest::logged_commands(read_file(logs.path + "/requests"));
    using namespace tavtest::command;
    std::vector<int> want = {kReset, kOpenLink, kSpeed, kQuery, kOpen};
    want.insert(want.end(), 256, kWrite);
    want.insert(want.end(), {kClose, kQuery, kTime, kFlags, kCloseLink, kReset, kOpenLink, kSpeed, kQuery, kOpen});
    want.insert(want.end(), 256, kRead);
    want.insert(want.end(), {kClose, kQuery, kCloseLink});
    EXPECT_EQ(codes, want);
}

}   // namespace
