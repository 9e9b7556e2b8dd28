// What the mount must never do on a bad line or a refusing device: lose a
// file that was on the device, leave its temporary copies behind where the
// link still works, or serve data the line may have shifted.
#include "mounted.h"

namespace {

using namespace mounttest;

const std::string kOld = "old content\n";

// Each run against a fresh device holding EXIST.TXT (and DATA.TXT) with kOld.
struct Case {
    Mounted m;
    explicit Case(const MountOptions &o) : m(o) {
        for (const char *name : {"/EXIST.TXT", "/DATA.TXT"}) {
            write_file(m.dev.m + name, kOld);
            struct timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
            utimensat(AT_FDCWD, (m.dev.m + name).c_str(), old_time, 0);
        }
        write_file(m.pc.path + "/in.bin", big_content(10000, 9));
    }
};

TEST(MountSafety, AFailedStoreLeavesTheOldFileWhole) {
    REQUIRE_FUSE();
    struct Fault {
        const char *what;
        std::vector<std::string> server;
    } faults[] = {
        {"disk full", {"--fault", "20=err:-37"}},
        {"device silent on writes", {"--fault", "20=silent"}},
    };
    // A program that looks at close(2) fails; the shell's >> does not look.
    struct Row {
        const char *what, *script;
        bool fails;
    } rows[] = {
        {"new file", "cp in.bin mnt/M/NEW.BIN", true},
        {"append", "python3 -c \"f = open('mnt/M/EXIST.TXT', 'a'); f.write('more'); f.close()\"", true},
        {"edit in place", "python3 -c \"f = open('mnt/M/EXIST.TXT', 'r+b'); f.seek(2); f.write(b'XY'); f.close()\"",
         true},
        {"truncate", "truncate -s 3 mnt/M/EXIST.TXT", true},
        {"shell append", "echo x >> mnt/M/EXIST.TXT", false},
    };
    for (const Fault &fault : faults) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(fault.what) + ": " + row.what);
            Case c({fault.server, {{"TAVTIMEOUT", "20"}}});
            auto r = c.m.sh(row.script);
            if (row.fails) {
                EXPECT_NE(r.code, 0);
            }
            EXPECT_EQ(read_file(c.m.dev.m + "/EXIST.TXT"), kOld);
            EXPECT_FALSE(exists(c.m.dev.m + "/NEW.BIN"));
            EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
            // The mount shows what the device holds.
            EXPECT_EQ(read_file(c.m.mnt + "/M/EXIST.TXT"), kOld);
            EXPECT_FALSE(exists(c.m.mnt + "/M/NEW.BIN"));
        }
    }
}

// A temporary copy the device would not erase when its store failed is
// erased later in the mount's life, once an operation finds the line up.
// (A new file goes under its own name: the copy of an existing one is the
// temporary.)
TEST(MountSafety, ATemporaryCopyLeftByARefusalIsErasedLater) {
    REQUIRE_FUSE();
    struct Row {
        const char *what;
        std::vector<std::string> server;
    } rows[] = {
        {"a write refused, then the erase", {"--fault", "20=err:-37", "--fault", "21=err:-39,count=1"}},
        {"the close refused, then the erase", {"--fault", "17=err:-37,count=1", "--fault", "21=err:-39,count=1"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Case c({row.server, {{"TAVTIMEOUT", "100"}}});
        EXPECT_NE(c.m.sh("cp in.bin mnt/M/EXIST.TXT").code, 0);
        EXPECT_EQ(temp_files(c.m.dev.m).size(), 1u) << "the refusal leaves the copy for now";
        for (int i = 0; i < 100 && !temp_files(c.m.dev.m).empty(); ++i) {
            std::this_thread::sleep_for(100ms);
            c.m.sh("ls mnt/M >/dev/null");
        }
        EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
        EXPECT_EQ(read_file(c.m.dev.m + "/EXIST.TXT"), kOld);
        EXPECT_EQ(read_file(c.m.mnt + "/M/EXIST.TXT"), kOld);
    }
}

// A copy left in a folder that is renamed before it could be erased is
// erased where the folder went.
TEST(MountSafety, ATemporaryCopyLeftInAFolderRenamedSinceIsErasedThere) {
    REQUIRE_FUSE();
    Case c({{"--fault", "17=err:-37,count=1", "--fault", "21=err:-39,count=1"}, {{"TAVTIMEOUT", "100"}}});
    mkdir((c.m.dev.m + "/D").c_str(), 0755);
    write_file(c.m.dev.m + "/D/EXIST.TXT", kOld);
    EXPECT_NE(c.m.sh("cp in.bin mnt/M/D/EXIST.TXT").code, 0);
    EXPECT_EQ(temp_files(c.m.dev.m + "/D").size(), 1u) << "the refusal leaves the copy for now";
    EXPECT_EQ(c.m.sh("mv mnt/M/D mnt/M/E").code, 0);
    for (int i = 0; i < 100 && !temp_files(c.m.dev.m).empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        c.m.sh("ls mnt/M/E >/dev/null");
    }
    EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
    EXPECT_EQ(read_file(c.m.dev.m + "/E/EXIST.TXT"), kOld);
}

// A new file is written under its own name: what a refused store left there
// goes later too, but never a file stored under that name since.
TEST(MountSafety, APartOfANewFileLeftByARefusalGoesLaterUnlessStoredAgain) {
    REQUIRE_FUSE();
    for (bool again : {false, true}) {
        SCOPED_TRACE(again ? "copied again at once" : "left alone");
        Case c({{"--fault", "17=err:-37,count=1", "--fault", "21=err:-39,count=1"}, {{"TAVTIMEOUT", "100"}}});
        EXPECT_NE(c.m.sh("cp in.bin mnt/M/NEW.BIN").code, 0);
        ASSERT_TRUE(exists(c.m.dev.m + "/NEW.BIN")) << "the refusal leaves the part for now";
        if (again) {
            EXPECT_EQ(c.m.sh("cp in.bin mnt/M/NEW.BIN").code, 0);
        }
        // Past the time after which a leftover is tried again.
        auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end && (again || exists(c.m.dev.m + "/NEW.BIN"))) {
            std::this_thread::sleep_for(100ms);
            c.m.sh("ls mnt/M >/dev/null");
        }
        EXPECT_EQ(exists(c.m.dev.m + "/NEW.BIN"), again);
        if (again) {
            EXPECT_EQ(read_file(c.m.dev.m + "/NEW.BIN"), read_file(c.m.pc.path + "/in.bin"));
        }
        EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
    }
}

TEST(MountSafety, ARenameOverAFileKeepsItUntilTheSourceStandsThere) {
    REQUIRE_FUSE();
    // The mount renames the target aside (first rename), the source into its
    // place (second) and erases the aside copy; a second rename that fails
    // puts the target back.
    struct Row {
        const char *what, *fault;
        bool moved;
    } rows[] = {
        {"first rename refused", "22=err:-39,count=1", false},
        {"second rename refused", "22=err:-39,after=1,count=1", false},
        // The device, asked, shows the rename was not made: it is made again.
        {"second rename unanswered, not made", "22=silent,after=1,count=1", true},
        {"second rename made, its answer lost", "22=lost,after=1,count=1", true},
        {"second rename made, its answer late", "22=late:500,after=1,count=1", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Case c({{"--fault", row.fault}, {{"TAVTIMEOUT", "20"}}});
        write_file(c.m.dev.m + "/NEW.TXT", "new content\n");
        auto r = c.m.sh("mv mnt/M/NEW.TXT mnt/M/EXIST.TXT");
        EXPECT_EQ(r.code == 0, row.moved) << r.err;
        EXPECT_EQ(read_file(c.m.dev.m + "/EXIST.TXT"), row.moved ? "new content\n" : kOld);
        EXPECT_EQ(exists(c.m.dev.m + "/NEW.TXT"), !row.moved);
        EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
        EXPECT_EQ(read_file(c.m.mnt + "/M/EXIST.TXT"), row.moved ? "new content\n" : kOld);
    }
}

// The device refuses the second rename of a replace and the rename back: the
// old content stands aside and the name is missing. With the link up, the
// mount finishes or undoes the replace at once, not at the next link.
TEST(MountSafety, AReplaceWhoseRenameBackIsRefusedLeavesNoNameMissing) {
    REQUIRE_FUSE();
    const char *const scripts[] = {"cp new.txt mnt/M/EXIST.TXT", "mv mnt/M/NEW.TXT mnt/M/EXIST.TXT"};
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        Case c({{"--fault", "22=err:-65,after=1,count=2"}, {{"TAVTIMEOUT", "20"}}});
        write_file(c.m.pc.path + "/new.txt", "new content\n");
        write_file(c.m.dev.m + "/NEW.TXT", "new content\n");
        EXPECT_NE(c.m.sh(script).code, 0);
        const std::string now = read_file(c.m.dev.m + "/EXIST.TXT");
        EXPECT_TRUE(now == kOld || now == "new content\n") << now;
        EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
        // The mount shows what the device holds.
        EXPECT_EQ(read_file(c.m.mnt + "/M/EXIST.TXT"), now);
        EXPECT_EQ(exists(c.m.mnt + "/M/NEW.TXT"), exists(c.m.dev.m + "/NEW.TXT"));
    }
}

// A replace that put the new copy in place but could not erase the old
// content aside is over: the aside copy goes later, and a file removed since
// never comes back from it.
TEST(MountSafety, AnOldContentLeftAsideGoesLaterAndNeverComesBack) {
    REQUIRE_FUSE();
    Case c({{"--fault", "21=err:-65,count=3"}, {{"TAVTIMEOUT", "20"}}});
    write_file(c.m.pc.path + "/new.txt", "new content\n");
    EXPECT_EQ(c.m.sh("cp new.txt mnt/M/EXIST.TXT").code, 0);
    EXPECT_EQ(temp_files(c.m.dev.m).size(), 1u) << "the refusals leave the old content aside for now";
    EXPECT_EQ(c.m.sh("rm mnt/M/EXIST.TXT").code, 0);
    // Past the time after which leftovers are tried again.
    auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        c.m.sh("ls mnt/M >/dev/null");
    }
    EXPECT_FALSE(exists(c.m.dev.m + "/EXIST.TXT"));
    EXPECT_FALSE(exists(c.m.mnt + "/M/EXIST.TXT"));
    EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
}

TEST(MountSafety, ProgramsThatWriteACopyAndRenameItOverTheFile) {
    REQUIRE_FUSE();
    const char *replace_open =
        "python3 -c \"import os; f = open('mnt/M/tmp.txt', 'w'); f.write('new '); f.flush(); "
        "os.replace('mnt/M/tmp.txt', 'mnt/M/DATA.TXT'); f.write('content\\n'); f.close()\"";
    struct Row {
        const char *what;
        std::vector<std::string> fault;
        std::string script;
        bool stored;
    } rows[] = {
        {"rsync", {}, "printf 'new content\\n' > DATA.TXT && rsync -a DATA.TXT mnt/M/", true},
        {"sed -i", {}, "sed -i 's/old/new/' mnt/M/DATA.TXT", true},
        {"os.replace of a file still open", {}, replace_open, true},
        {"sed -i, disk full", {"--fault", "20=err:-37"}, "sed -i 's/old/new/' mnt/M/DATA.TXT", false},
        {"os.replace of a file still open, disk full", {"--fault", "20=err:-37"}, replace_open, false},
        {"os.replace, the replacing rename refused", {"--fault", "22=err:-39,after=1,count=1"}, replace_open, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Case c(MountOptions(row.fault));
        auto r = c.m.sh(row.script);
        EXPECT_EQ(r.code == 0, row.stored) << r.err;
        EXPECT_EQ(read_file(c.m.dev.m + "/DATA.TXT"), row.stored ? "new content\n" : kOld);
        EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
        EXPECT_EQ(c.m.sh("ls mnt/M").out, "DATA.TXT\nEXIST.TXT\n");
    }
}

TEST(MountSafety, AStreamedWriteSurvivesAnAnswerLostAfterItsFirstMiB) {
    REQUIRE_FUSE();
    // Chunks of 4096 bytes: chunk 300 lies in the second MiB, 600 in the third.
    struct Row {
        const char *what, *fault;
    } rows[] = {
        {"garbled in the second MiB", "20=flip,after=300,count=1"},
        {"garbled in the third MiB", "20=flip,after=600,count=1"},
        {"cut short in the second MiB", "20=short,after=400,count=1"},
    };
    const std::string content = big_content(3 << 20, 5);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Mounted m({{"--fault", row.fault}, {{"TAVTIMEOUT", "100"}}});
        write_file(m.pc.path + "/big.bin", content);
        m.start_counting();
        auto r = m.sh("cp big.bin mnt/M/BIG.BIN");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(read_file(m.dev.m + "/BIG.BIN") == content);
        EXPECT_EQ(temp_files(m.dev.m), std::vector<std::string>{});
        EXPECT_GE(m.count(kOpen), 2u) << "the copy started again from byte 0";
    }
}

// Whether tavserve can send a reply twice.
bool server_doubles_replies() {
    tavtest::TempDir d;
    auto r = tavtest::run({tavtest::bin("tavserve"), "--fault", "19=dup", "--port", d.path + "/none"});
    return r.code != 2;
}

TEST(MountSafety, StrayBytesOnTheLineNeverPassForData) {
    REQUIRE_FUSE();
    if (!server_doubles_replies()) GTEST_SKIP() << "tavserve has no fault that sends a reply twice yet";
    // A reply sent twice is taken for the next request's: a read is read
    // again and compared, a write read back, before either counts.
    const std::string content = big_content(300000, 8);
    struct Row {
        std::vector<std::string> server;
        const char *script, *result;
    } rows[] = {
        {{"--fault", "19=dup,after=10,count=1"}, "cat mnt/M/BIG.BIN > out.bin", "out.bin"},
        {{"--fault", "19=dup,after=40,count=3"}, "cat mnt/M/BIG.BIN > out.bin", "out.bin"},
        {{"--fault", "14=dup,count=2"}, "cat mnt/M/BIG.BIN > out.bin", "out.bin"},
        {{"--fault", "20=dup,after=10,count=1"}, "cp in.bin mnt/M/IN.BIN", "M/IN.BIN"},
        // The doubled acknowledgement hides the refusal of the next chunk.
        {{"--fault", "20=dup,after=19,count=1", "--fault", "20=err:-37,after=20,count=1"},
         "cp in.bin mnt/M/IN.BIN",
         "M/IN.BIN"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.server[1]);
        Mounted m(MountOptions(row.server));
        write_file(m.dev.m + "/BIG.BIN", content);
        write_file(m.pc.path + "/in.bin", content);
        auto r = m.sh(row.script);
        // Right, or refused: never shifted data with success.
        const std::string result =
            row.result[0] == 'M' ? m.dev.dir.path + "/" + row.result : m.pc.path + "/" + row.result;
        if (r.code == 0) {
            EXPECT_TRUE(read_file(result) == content);
        }
        EXPECT_EQ(m.sh("cmp mnt/M/BIG.BIN '" + m.dev.m + "/BIG.BIN'").code, 0);
        EXPECT_EQ(temp_files(m.dev.m), std::vector<std::string>{});
    }
}

TEST(MountSafety, CpOverAFileWhileTheDeviceDoublesARenameAnswer) {
    REQUIRE_FUSE();
    if (!server_doubles_replies()) GTEST_SKIP() << "tavserve has no fault that sends a reply twice yet";
    // The answer of one rename comes twice: the next request takes it for
    // its own. The old content goes only on an answer that was checked.
    const char *faults[] = {"22=dup:50,after=0,count=1", "22=dup:50,after=1,count=1", "22=dup,count=2",
                            "22=dup:5,after=0,count=1"};
    for (const char *fault : faults) {
        SCOPED_TRACE(fault);
        Case c({{"--fault", fault}, {{"TAVTIMEOUT", "50"}}});
        write_file(c.m.pc.path + "/new.txt", "new content\n");
        auto r = c.m.sh("cp new.txt mnt/M/EXIST.TXT");
        const std::string now = read_file(c.m.dev.m + "/EXIST.TXT");
        EXPECT_EQ(now, r.code == 0 ? "new content\n" : kOld) << r.err;
        EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
        EXPECT_EQ(read_file(c.m.mnt + "/M/EXIST.TXT"), now);
    }
}

TEST(MountSafety, AStoreNeverOverwritesAChangeItDidNotSee) {
    REQUIRE_FUSE();
    // The mount has read EXIST.TXT; then it changes on the device, within the
    // listing's time-out. A change based on the old content fails at close,
    // the device's version stays, and the mount shows it from then on.
    struct Row {
        const char *what, *script;
        bool fails;
    } rows[] = {
        {"append", "python3 -c \"f = open('mnt/M/EXIST.TXT', 'a'); f.write('more'); f.close()\"", true},
        {"edit in place", "python3 -c \"f = open('mnt/M/EXIST.TXT', 'r+b'); f.seek(2); f.write(b'XY'); f.close()\"",
         true},
        {"shell append", "echo x >> mnt/M/EXIST.TXT", false},
    };
    for (const Row &row : rows) {
        for (bool same_size : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (same_size ? ", same size, other time" : ", other size"));
            Case c(MountOptions{});
            ASSERT_EQ(read_file(c.m.mnt + "/M/EXIST.TXT"), kOld);
            const std::string theirs = same_size ? "OLD CONTENT\n" : "changed on the device\n";
            write_file(c.m.dev.m + "/EXIST.TXT", theirs);
            auto r = c.m.sh(row.script);
            if (row.fails) {
                EXPECT_NE(r.code, 0);
            }
            EXPECT_EQ(read_file(c.m.dev.m + "/EXIST.TXT"), theirs);
            EXPECT_EQ(read_file(c.m.mnt + "/M/EXIST.TXT"), theirs);
            EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
        }
    }
}

TEST(MountSafety, ANameTheListingCallsFreeIsAskedBeforeItIsWritten) {
    REQUIRE_FUSE();
    // The kept listing has no LATE.TXT; then the device gets one. A copy to
    // that name whose data the device refuses must leave the device's file
    // as it was: the name is asked before anything is written under it.
    struct Row {
        const char *what, *script;
    } rows[] = {
        {"copy", "cp in.bin mnt/M/LATE.TXT"},
        {"rename of a file still being written",
         "python3 -c \"import os\nf = open('mnt/M/NEW.TMP', 'w'); f.write('new')\n"
         "os.rename('mnt/M/NEW.TMP', 'mnt/M/LATE.TXT'); f.close()\""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Case c({{"--fault", "20=err:-37"}, {{"TAVTIMEOUT", "20"}}});
        ASSERT_FALSE(exists(c.m.mnt + "/M/LATE.TXT"));
        write_file(c.m.dev.m + "/LATE.TXT", kOld);
        EXPECT_NE(c.m.sh(row.script).code, 0);
        EXPECT_EQ(read_file(c.m.dev.m + "/LATE.TXT"), kOld);
        EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
    }
}

// An open that creates only where no file is (O_CREAT without O_TRUNC), of a
// name the device got after the kept listing: the device's file is opened
// as it is, never emptied.
TEST(MountSafety, AnOpenThatMayCreateKeepsAFileTheListingDidNotShow) {
    REQUIRE_FUSE();
    Case c({});
    ASSERT_FALSE(exists(c.m.mnt + "/M/LATE.TXT"));
    write_file(c.m.dev.m + "/LATE.TXT", kOld);
    EXPECT_EQ(c.m.sh("echo more >> mnt/M/LATE.TXT").code, 0);
    EXPECT_EQ(read_file(c.m.dev.m + "/LATE.TXT"), kOld + "more\n");
    EXPECT_EQ(read_file(c.m.mnt + "/M/LATE.TXT"), kOld + "more\n");
}

TEST(MountSafety, AReplaceCutBetweenItsRenamesIsFinishedAtTheNextLink) {
    REQUIRE_FUSE();
    // The second rename of a replace is never answered and the mount is
    // killed while it waits: the old content stands aside and the name is
    // missing. The next mount puts the new copy in its place first.
    Case c({{"--fault", "22=silent,after=1,count=1"}, {{"TAVTIMEOUT", "3000"}}});
    write_file(c.m.pc.path + "/new.txt", "new content\n");
    tavtest::RunOptions o;
    o.cwd = c.m.pc.path;
    tavtest::Child cp = tavtest::spawn({"/bin/sh", "-c", "cp new.txt mnt/M/EXIST.TXT"}, o);
    auto end = std::chrono::steady_clock::now() + 30s;
    while (exists(c.m.dev.m + "/EXIST.TXT") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(exists(c.m.dev.m + "/EXIST.TXT")) << "the old file never went aside";
    std::this_thread::sleep_for(100ms);
    kill(c.m.mount.pid, SIGKILL);
    wait_exit(c.m.mount.pid, 10s);
    c.m.running = false;
    c.m.sh("fusermount3 -u -z mnt");
    tavtest::wait(cp, 30);
    ASSERT_EQ(temp_files(c.m.dev.m).size(), 2u) << "the old content aside and the new copy";

    const std::string again = c.m.pc.path + "/again";
    mkdir(again.c_str(), 0755);
    tavtest::Child mount = c.m.dev.spawn("tavmount", {"-f", again});
    for (int i = 0; i < 1500 && !mounted(again); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(mounted(again));
    EXPECT_EQ(read_file(again + "/M/EXIST.TXT"), "new content\n");
    EXPECT_EQ(read_file(c.m.dev.m + "/EXIST.TXT"), "new content\n");
    EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
    c.m.sh("fusermount3 -u again");
    auto done = tavtest::wait(mount, 30);
    EXPECT_EQ(done.code, 0);
    EXPECT_NE(done.err.find("finished replacing M:\\EXIST.TXT"), std::string::npos) << done.err;
}

TEST(MountSafety, VerifyReadsEveryStoredCopyBack) {
    REQUIRE_FUSE();
    // The device keeps a changed byte and answers as usual: only a read-back
    // sees it. The copy is then sent again; when every write is changed, the
    // store fails and the old file stays.
    struct Row {
        const char *what, *fault, *script;
        bool stored;
    } rows[] = {
        {"new file, one write changed", "20=corrupt,count=1", "cp in.bin mnt/M/NEW.BIN", true},
        {"replace, one write changed", "20=corrupt,count=1", "cp in.bin mnt/M/EXIST.TXT", true},
        {"replace, every write changed", "20=corrupt", "cp in.bin mnt/M/EXIST.TXT", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Case c({{"--fault", row.fault}, {}, {"-o", "verify"}});
        auto r = c.m.sh(row.script);
        EXPECT_EQ(r.code == 0, row.stored) << r.err;
        const bool new_file = std::string(row.script).find("NEW") != std::string::npos;
        const std::string target = c.m.dev.m + (new_file ? "/NEW.BIN" : "/EXIST.TXT");
        if (row.stored) {
            EXPECT_TRUE(read_file(target) == read_file(c.m.pc.path + "/in.bin"));
        } else {
            EXPECT_EQ(read_file(target), kOld);
        }
        EXPECT_EQ(temp_files(c.m.dev.m), std::vector<std::string>{});
    }
}

}   // namespace
