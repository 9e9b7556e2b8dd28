// The mount at the pace of the work asked of it: the kernel keeps names and
// attributes while the mount trusts its listing, yet every change made
// through the mount shows at once; a folder is listed once for one ls -l; a
// read of a file's first bytes fetches only the chunk that holds them; other
// requests go between the chunks of a long transfer.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "mounted.h"

namespace {

using namespace mounttest;

constexpr size_t kChunk = 4096;   // tavserve's default frame of 4196 bytes less 100

// A Python program in the mount's PC folder that runs `first`, then waits
// until go() before it runs `then`; returned once `first` has run.
tavtest::Child paused_python(const Mounted &m, const std::string &first, const std::string &then) {
    tavtest::RunOptions o;
    o.cwd = m.pc.path;
    tavtest::Child child = tavtest::spawn({"/usr/bin/python3", "-c",
                                           "import os, time\n" + first +
                                               "\nopen('ready', 'w').close()\n"
                                               "while not os.path.exists('go'): time.sleep(0.01)\n" +
                                               then + "\n"},
                                          o);
    for (int i = 0; i < 3000 && !exists(m.pc.path + "/ready"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(exists(m.pc.path + "/ready"));
    return child;
}

void go(const Mounted &m) { write_file(m.pc.path + "/go", ""); }

TEST(MountPace, EveryChangeThroughTheMountShowsAtOnce) {
    REQUIRE_FUSE();
    Mounted m;   // listings trusted for 20 s, and the kernel's copies with them
    write_file(m.pc.path + "/big.bin", big_content(300000, 5));
    write_file(m.pc.path + "/small.txt", "from the pc\n");
    write_file(m.dev.m + "/OLD.TXT", "old\n");
    ASSERT_EQ(m.sh("ls -l mnt/M >/dev/null && stat -c %s mnt/M/OLD.TXT").out, "4\n");
    struct Row {
        const char *change, *look, *shows;
    } rows[] = {
        {"echo hello > mnt/M/A.TXT", "stat -c %s mnt/M/A.TXT", "6\n"},
        {"echo more >> mnt/M/A.TXT", "stat -c %s mnt/M/A.TXT", "11\n"},
        {"cat big.bin > mnt/M/B.BIN", "stat -c %s mnt/M/B.BIN", "300000\n"},
        {"chmod a-w mnt/M/A.TXT", "stat -c %a mnt/M/A.TXT", "444\n"},
        {"chmod u+w mnt/M/A.TXT", "stat -c %a mnt/M/A.TXT", "644\n"},
        {"touch -d @1500000000 mnt/M/A.TXT", "stat -c %Y mnt/M/A.TXT", "1500000000\n"},
        {"truncate -s 3 mnt/M/A.TXT", "stat -c %s mnt/M/A.TXT", "3\n"},
        {": > mnt/M/OLD.TXT", "stat -c %s mnt/M/OLD.TXT", "0\n"},
        {"mv mnt/M/B.BIN mnt/M/A.TXT", "stat -c %s mnt/M/A.TXT; test -e mnt/M/B.BIN || echo gone", "300000\ngone\n"},
        {"cp small.txt mnt/M/A.TXT", "stat -c %s mnt/M/A.TXT", "12\n"},
        // rsync writes a hidden copy and renames it over the file.
        {"rsync big.bin mnt/M/A.TXT", "stat -c %s mnt/M/A.TXT; ls -a mnt/M | grep -c '^\\.' ", "300000\n2\n"},
        {"rm mnt/M/A.TXT", "test -e mnt/M/A.TXT || echo gone; ls mnt/M", "gone\nOLD.TXT\n"},
        {"mkdir mnt/M/D && echo x > mnt/M/D/X", "ls mnt/M/D; stat -c %s mnt/M/D/X", "X\n2\n"},
        {"mv mnt/M/D mnt/M/E", "ls mnt/M/E; test -e mnt/M/D || echo gone", "X\ngone\n"},
        {"rm -r mnt/M/E", "test -e mnt/M/E || echo gone; ls mnt/M", "gone\nOLD.TXT\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.change);
        ASSERT_EQ(m.sh(row.change).code, 0);
        auto r = m.sh(row.look);
        EXPECT_EQ(r.out, row.shows) << r.err;
    }
    // And the device holds what the mount shows.
    EXPECT_EQ(read_file(m.dev.m + "/OLD.TXT"), "");
    EXPECT_FALSE(exists(m.dev.m + "/A.TXT"));
}

// Removals, renames and new names in one kept listing; every name is then
// looked for in another case, which the kernel has not seen, so the mount's
// own index answers.
TEST(MountPace, EveryNameOfAChangedFolderIsFound) {
    REQUIRE_FUSE();
    Mounted m;
    mkdir((m.dev.m + "/F").c_str(), 0755);
    std::set<std::string> names, gone;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "N" + std::to_string(i) + ".TXT";
        write_file(m.dev.m + "/F/" + name, "");
        names.insert(name);
    }
    ASSERT_EQ(m.sh("ls mnt/M/F | wc -l").out, "400\n");
    std::string script = "cd mnt/M/F";
    unsigned seed = 7;
    for (int step = 0; step < 300; ++step) {
        seed = seed * 1103515245 + 12345;
        const std::string name = "N" + std::to_string((seed >> 8) % 500) + ".TXT";
        const std::string other = "R" + std::to_string(step) + ".TXT";
        const bool there = names.count(name) > 0;
        const unsigned op = (seed >> 20) % 3;
        if (op == 0 && there) {
            script += " && rm " + name;
            names.erase(name);
            gone.insert(name);
        } else if (op == 1 && there) {
            script += " && mv " + name + " " + other;
            names.erase(name);
            gone.insert(name);
            names.insert(other);
        } else if (!there) {
            script += (op == 0 ? " && echo x > " : " && : > ") + name;
            names.insert(name);
            gone.erase(name);
        }
    }
    ASSERT_EQ(m.sh(script).code, 0);
    auto lower = [](std::string name) {
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    std::string listed, look = "cd mnt/M/F";
    for (const std::string &name : names) {
        listed += name + "\n";
        look += " && test -e " + lower(name);
    }
    for (const std::string &name : gone) look += " && ! test -e " + lower(name);
    EXPECT_EQ(m.sh("LC_ALL=C ls mnt/M/F").out, listed);
    EXPECT_EQ(m.sh("LC_ALL=C ls '" + m.dev.m + "/F'").out, listed);
    EXPECT_EQ(m.sh(look + " && echo found").out, "found\n");
}

TEST(MountPace, TheKernelKeepsNothingLongerThanTheListing) {
    REQUIRE_FUSE();
    Mounted m({{}, {}, {"-o", "cache_timeout=1"}});
    write_file(m.dev.m + "/A.TXT", "abc");
    ASSERT_EQ(m.sh("stat -c %s mnt/M/A.TXT; test -e mnt/M/NEW.TXT || echo none").out, "3\nnone\n");
    write_file(m.dev.m + "/A.TXT", "abcdef");
    write_file(m.dev.m + "/NEW.TXT", "n");
    std::this_thread::sleep_for(1500ms);   // past the listing's time
    auto r = m.sh("stat -c %s mnt/M/A.TXT mnt/M/NEW.TXT");
    EXPECT_EQ(r.out, "6\n1\n") << r.err;
}

TEST(MountPace, LsOfABigFolderListsItOnce) {
    REQUIRE_FUSE();
    Mounted m({{}, {}, {"-o", "cache_timeout=1"}});
    const std::string folder = m.dev.m + "/BIG";
    mkdir(folder.c_str(), 0755);
    constexpr int kEntries = 2500;
    for (int i = 0; i < kEntries; ++i) write_file(folder + "/F" + std::to_string(i) + ".TXT", "");
    m.start_counting();
    auto r = m.sh("ls -l mnt/M/BIG | wc -l");
    EXPECT_EQ(r.out, std::to_string(kEntries + 1) + "\n") << r.err;
    // One listing of M, to find BIG, and one of BIG.
    EXPECT_EQ(m.count(kList), 2u);
}

TEST(MountPace, TheFirstBytesOfAFileCostTheChunkThatHoldsThem) {
    REQUIRE_FUSE();
    Mounted m;
    const std::string content = big_content(256 * 1024, 9);
    write_file(m.dev.m + "/F.BIN", content);
    ASSERT_EQ(m.sh("ls mnt/M >/dev/null").code, 0);
    m.start_counting();
    auto r = m.sh("head -c 1 mnt/M/F.BIN");
    EXPECT_EQ(r.out, content.substr(0, 1));
    // The chunk and the one-byte read that vouches for it.
    EXPECT_LE(m.count(kRead), 2u);
    // The rest follows on the same handle, nothing read twice.
    m.start_counting();
    r = m.sh("cat mnt/M/F.BIN");
    EXPECT_TRUE(r.out == content) << r.out.size();
    EXPECT_LE(m.count(kRead), content.size() / kChunk + 2);
    EXPECT_EQ(m.count(kOpen), 0u);
}

// While a long read or store is on the line, what is kept answers and a
// request that needs the line goes between its chunks: the kept ones end
// while the transfer still runs, and the listing of a folder not kept
// stands between two of its chunks in the device's log.
TEST(MountPace, OtherRequestsGoBetweenTheChunksOfALongTransfer) {
    REQUIRE_FUSE();
    // Every chunk answered late: a transfer of 64 chunks lasts seconds.
    Mounted m({{"--fault", "19=late:25", "--fault", "20=late:25"}});
    const std::string content = big_content(64 * kChunk, 3);
    write_file(m.pc.path + "/big.bin", content);
    write_file(m.dev.m + "/BIG.BIN", content);
    write_file(m.dev.m + "/SMALL.TXT", "small\n");
    for (const char *folder : {"D", "E", "F"}) mkdir((m.dev.m + "/" + folder).c_str(), 0755);
    write_file(m.dev.m + "/E/X", "");
    write_file(m.dev.m + "/F/X", "");
    const struct {
        const char *what, *transfer;
        int chunk;
        const char *unkept;
    } rows[] = {
        {"a read", "cat mnt/M/BIG.BIN > out.bin", kRead, "E"},
        {"a store", "cp big.bin mnt/M/NEW.BIN && cp mnt/M/NEW.BIN out.bin", kWrite, "F"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(m.sh("rm -f done out.bin; ls mnt/M/D && cat mnt/M/SMALL.TXT >/dev/null").code, 0);
        m.start_counting();
        tavtest::RunOptions o;
        o.cwd = m.pc.path;
        tavtest::Child transfer = tavtest::spawn({"/bin/sh", "-c", std::string(row.transfer) + " && touch done"}, o);
        for (int i = 0; i < 500 && m.count(row.chunk) < 2; ++i) std::this_thread::sleep_for(10ms);
        // Kept: the listing of D and SMALL.TXT's content and entry.
        auto kept = m.sh("stat -c %s mnt/M/SMALL.TXT && ls mnt/M/D && cat mnt/M/SMALL.TXT");
        EXPECT_EQ(kept.out, "6\nsmall\n") << kept.err;
        EXPECT_FALSE(exists(m.pc.path + "/done")) << "the kept answers waited for the whole transfer";
        // Not kept: listed on the line.
        EXPECT_EQ(m.sh(std::string("ls mnt/M/") + row.unkept).out, "X\n");
        EXPECT_EQ(tavtest::wait(transfer, 120).code, 0);
        EXPECT_TRUE(read_file(m.pc.path + "/out.bin") == content);
        const std::vector<int> codes = m.requests();
        auto listing = std::find(codes.begin(), codes.end(), kList);
        ASSERT_NE(listing, codes.end());
        EXPECT_NE(std::find(codes.begin(), listing, row.chunk), listing) << "no chunk before the listing";
        EXPECT_NE(std::find(listing, codes.end(), row.chunk), codes.end()) << "no chunk after the listing";
    }
}

// With -o verify a store is read back, and a request that needs the line
// goes between the chunks of that read too.
TEST(MountPace, OtherRequestsGoBetweenTheChunksOfAReadBack) {
    REQUIRE_FUSE();
    Mounted m({{"--fault", "19=late:25"}, {}, {"-o", "verify"}});
    const std::string content = big_content(64 * kChunk, 4);
    write_file(m.pc.path + "/big.bin", content);
    mkdir((m.dev.m + "/F").c_str(), 0755);
    write_file(m.dev.m + "/F/X", "");
    ASSERT_EQ(m.sh("ls mnt/M >/dev/null").code, 0);
    m.start_counting();
    tavtest::RunOptions o;
    o.cwd = m.pc.path;
    tavtest::Child store = tavtest::spawn({"/bin/sh", "-c", "cp big.bin mnt/M/NEW.BIN"}, o);
    for (int i = 0; i < 1000 && m.count(kRead) < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(m.sh("ls mnt/M/F").out, "X\n");
    EXPECT_EQ(tavtest::wait(store, 120).code, 0);
    EXPECT_TRUE(read_file(m.dev.m + "/NEW.BIN") == content);
    const std::vector<int> codes = m.requests();
    auto listing = std::find(codes.begin(), codes.end(), kList);
    ASSERT_NE(listing, codes.end());
    EXPECT_NE(std::find(codes.begin(), listing, kRead), listing) << "no chunk of the read-back before the listing";
    EXPECT_NE(std::find(listing, codes.end(), kRead), codes.end()) << "no chunk of the read-back after the listing";
}

// A file read in part whose device handle went to make room for others is
// opened again and read up to where it stood; a request that needs the line
// goes between the chunks of that read too.
TEST(MountPace, OtherRequestsGoBetweenTheChunksOfAReadAgainToWhereItStood) {
    REQUIRE_FUSE();
    Mounted m({{"--fault", "19=late:15"}});
    // Read in part: well short of the end, with what the mount reads ahead.
    const std::string content = big_content(160 * kChunk, 6);
    for (int i = 1; i <= 5; ++i) write_file(m.dev.m + "/BIG" + std::to_string(i) + ".BIN", content);
    write_file(m.pc.path + "/big.bin", content);
    mkdir((m.dev.m + "/F").c_str(), 0755);
    write_file(m.dev.m + "/F/X", "");
    // Five files read in part: the device is asked to keep four open.
    tavtest::Child reader = paused_python(m,
                                          "f = open('mnt/M/BIG1.BIN', 'rb', buffering=0); head = f.read(40 * 4096)\n"
                                          "for i in range(2, 6): open('mnt/M/BIG%d.BIN' % i, 'rb').read(100)",
                                          "rest = f.read(); print(head + rest == open('big.bin', 'rb').read())");
    m.start_counting();
    go(m);
    for (int i = 0; i < 1000 && m.count(kRead) < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(m.sh("ls mnt/M/F").out, "X\n");
    const auto read = tavtest::wait(reader, 120);
    EXPECT_EQ(read.out, "True\n") << read.err;
    const std::vector<int> codes = m.requests();
    ASSERT_NE(std::find(codes.begin(), codes.end(), kOpen), codes.end()) << "BIG1.BIN was not opened again";
    auto listing = std::find(codes.begin(), codes.end(), kList);
    ASSERT_NE(listing, codes.end());
    // The 72 chunks the mount had fetched (the program's 40 and the read
    // ahead of its last read) are read again: with room for a busy machine,
    // the listing comes well before their end.
    const auto before = std::count(codes.begin(), listing, kRead);
    EXPECT_GE(before, 2) << "no chunks of the read again before the listing";
    EXPECT_LT(before, 60) << "the listing waited for the whole read again";
}

// What is kept does not wait for the chunk on the line: with one chunk of a
// read or a store, or a listing, answered seconds late, the kept answers are
// all in while that answer is still to come (the device got no request
// after it). The late request is the first of its kind after `skip` more
// than the same work asked for on a mount without the fault.
TEST(MountPace, WhatIsKeptAnswersWhileAnAnswerIsOnTheLine) {
    REQUIRE_FUSE();
    const std::string content = big_content(32 * kChunk, 5);
    const std::string prepare = "ls mnt/M/D >/dev/null && cat mnt/M/SMALL.TXT >/dev/null";
    const struct {
        const char *what;
        int code;
        size_t skip;
        const char *transfer;
    } rows[] = {
        {"a read", kRead, 8, "cat mnt/M/BIG.BIN > out.bin"},
        {"a store", kWrite, 8, "cp big.bin mnt/M/NEW.BIN"},
        {"a listing", kList, 0, "ls mnt/M/E > out.bin"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        size_t before = 0;
        for (bool late : {false, true}) {
            const std::string fault =
                std::to_string(row.code) + "=late:4000,after=" + std::to_string(before + row.skip) + ",count=1";
            // The mount waits 10 s for an answer: the late one is no lost one.
            Mounted m(late ? MountOptions({"--fault", fault}, {{"TAVTIMEOUT", "1000"}}) : MountOptions());
            write_file(m.pc.path + "/big.bin", content);
            write_file(m.dev.m + "/BIG.BIN", content);
            write_file(m.dev.m + "/SMALL.TXT", "small\n");
            for (const char *folder : {"D", "E"}) mkdir((m.dev.m + "/" + folder).c_str(), 0755);
            write_file(m.dev.m + "/E/X", "");
            ASSERT_EQ(m.sh(prepare).code, 0);
            if (!late) {
                before = m.count(row.code);
                continue;
            }
            tavtest::RunOptions o;
            o.cwd = m.pc.path;
            tavtest::Child transfer =
                tavtest::spawn({"/bin/sh", "-c", std::string(row.transfer) + " && touch done"}, o);
            const size_t late_one = before + row.skip + 1;
            for (int i = 0; i < 1000 && m.count(row.code) < late_one; ++i) std::this_thread::sleep_for(10ms);
            ASSERT_EQ(m.count(row.code), late_one);
            const size_t asked = m.requests().size();
            auto kept = m.sh("stat -c %s mnt/M/SMALL.TXT && ls mnt/M/D && cat mnt/M/SMALL.TXT && ls -l mnt/M/D");
            EXPECT_EQ(kept.out, "6\nsmall\ntotal 0\n") << kept.err;
            EXPECT_EQ(m.requests().size(), asked) << "the kept answers waited for the late one";
            EXPECT_FALSE(exists(m.pc.path + "/done"));
            EXPECT_EQ(tavtest::wait(transfer, 120).code, 0);
            const std::string moved =
                row.code == kWrite ? read_file(m.dev.m + "/NEW.BIN") : read_file(m.pc.path + "/out.bin");
            EXPECT_TRUE(moved == (row.code == kList ? std::string("X\n") : content));
        }
    }
}

// A content let go of by a request that has no line (an open, with the
// cache full) keeps its device handle until a request that has the line
// closes it: while a listing is answered late, a reader closes a file read
// in part and opens another, which lets the first go, and goes on at once;
// the device gets nothing before the listing's answer; in the end every handle opened is closed, and the mount
// reports nothing.
TEST(MountPace, AHandleLetGoOfWhileTheLineIsBusyIsClosedOnceItIsFree) {
    REQUIRE_FUSE();
    const std::string content = big_content(16 * kChunk, 7);
    const std::string prepare = "ls mnt/M/D >/dev/null && cat mnt/M/SMALL.TXT >/dev/null";
    size_t before = 0;
    for (bool late : {false, true}) {
        const std::string fault = std::to_string(kList) + "=late:3000,after=" + std::to_string(before) + ",count=1";
        const std::vector<std::string> cache{"-o", "cache_size=4096"};
        Mounted m(late ? MountOptions({"--fault", fault}, {{"TAVTIMEOUT", "1000"}}, cache)
                       : MountOptions({}, {}, cache));
        write_file(m.dev.m + "/BIG.BIN", content);
        write_file(m.dev.m + "/SMALL.TXT", "small\n");
        for (const char *folder : {"D", "E"}) mkdir((m.dev.m + "/" + folder).c_str(), 0755);
        ASSERT_EQ(m.sh(prepare).code, 0);
        if (!late) {
            before = m.count(kList);
            continue;
        }
        tavtest::Child reader = paused_python(
            m, "f = open('mnt/M/BIG.BIN', 'rb', buffering=0); n = len(f.read(5000))",
            "f.close(); open('mnt/M/SMALL.TXT', 'rb').close(); print(n, os.stat('mnt/M/SMALL.TXT').st_size)");
        tavtest::RunOptions o;
        o.cwd = m.pc.path;
        tavtest::Child listing = tavtest::spawn({"/bin/sh", "-c", "ls mnt/M/E && touch done"}, o);
        for (int i = 0; i < 1000 && m.count(kList) < before + 1; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(m.count(kList), before + 1);
        const size_t asked = m.requests().size();
        go(m);
        const auto read = tavtest::wait(reader, 60);
        EXPECT_EQ(read.out, "5000 6\n") << read.err;
        EXPECT_EQ(m.requests().size(), asked) << "the close went on the line while another had it";
        EXPECT_FALSE(exists(m.pc.path + "/done"));
        EXPECT_EQ(tavtest::wait(listing, 60).code, 0);
        ASSERT_EQ(m.sh("ls mnt/M/D").code, 0);
        EXPECT_GT(m.count(kOpen), 0u);
        EXPECT_EQ(m.count(kClose), m.count(kOpen));
        EXPECT_EQ(m.unmount(), 0);
        EXPECT_EQ(m.mount_err, "");
    }
}

}   // namespace
