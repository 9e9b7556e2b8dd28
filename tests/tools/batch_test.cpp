// Several files in one run against the emulator: tavput SOURCE... FOLDER\,
// tavget 'M:\DIR\PATTERN' FOLDER/ and taverase NAME...: each file reported,
// the run going on after a failure and ending with the first failure's code,
// one link for them all, signals that end the whole run with every old file
// whole, the overall progress line on a terminal only, and the two-argument
// forms as they always were.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "scene.h"

using namespace onedev;
using namespace copyfiles;
using namespace scene;

namespace {

struct BatchCase {
    const char *what;
    std::vector<std::string> args;
    int code;
    std::string out;   // after the banner
    std::string err;   // with /!Q: the reports and messages alone
    Files after;       // the side the run writes to, afterwards
    std::string fault = "";
    Env env = {};
};

// Runs the case quietly (/!Q: the reports and messages alone on stderr) and
// compares its output and exit code.
void expect_run(const Scene &s, const char *program, const char *version, const BatchCase &c) {
    std::vector<std::string> args{"/!Q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tavtest::RunOptions o;
    o.env = c.env;
    auto r = s.run(program, args, o);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(after_banner(r.out, version), c.out);
    EXPECT_EQ(r.err, c.err);
}

TEST(Batch, PutCopiesEachSourceIntoTheFolder) {
    const auto copied = [](const std::string &source, const std::string &target, size_t size) {
        return filesize_line(size) + "\n" + source + " -> " + target + "\n";
    };
    const auto put = [](const std::string &text) { return said("tavput", text); };
    const Files before = {{"M/DOCS/c.txt", "old c"}, {"M/DOCS/ro.txt", "old ro"}};
    const Files all_in = {
        {"M/DOCS/a.txt", "alpha"}, {"M/DOCS/b.txt", "bravo"}, {"M/DOCS/c.txt", "charlie"}, {"M/DOCS/ro.txt", "old ro"}};
    const std::string usage_folder =
        " is no folder on the device: several sources go into a device folder such as "
        "'M:\\DOCS\\'";
    const BatchCase cases[] = {
        {"all good, one over an old file",
         {"a.txt", "b.txt", "c.txt", "M:\\DOCS\\"},
         0,
         copied("a.txt", "M:\\DOCS\\a.txt", 5) + copied("b.txt", "M:\\DOCS\\b.txt", 5) +
             copied("c.txt", "M:\\DOCS\\c.txt", 7),
         "",
         all_in},
        {"an existing folder without \\",
         {"a.txt", "b.txt", "M:\\DOCS"},
         0,
         copied("a.txt", "M:\\DOCS\\a.txt", 5) + copied("b.txt", "M:\\DOCS\\b.txt", 5),
         "",
         {{"M/DOCS/a.txt", "alpha"},
          {"M/DOCS/b.txt", "bravo"},
          {"M/DOCS/c.txt", "old c"},
          {"M/DOCS/ro.txt", "old ro"}}},
        {"a drive's root",
         {"a.txt", "b.txt", "M:\\"},
         0,
         copied("a.txt", "M:\\a.txt", 5) + copied("b.txt", "M:\\b.txt", 5),
         "",
         {{"M/a.txt", "alpha"}, {"M/b.txt", "bravo"}, {"M/DOCS/c.txt", "old c"}, {"M/DOCS/ro.txt", "old ro"}}},
        {"one missing in the middle",
         {"a.txt", "missing.txt", "c.txt", "M:\\DOCS\\"},
         55,
         copied("a.txt", "M:\\DOCS\\a.txt", 5) + copied("c.txt", "M:\\DOCS\\c.txt", 7),
         "file not found: missing.txt\n" + put("missing.txt not copied") + put("1 of 3 files not copied"),
         {{"M/DOCS/a.txt", "alpha"}, {"M/DOCS/c.txt", "charlie"}, {"M/DOCS/ro.txt", "old ro"}}},
        // The first failure decides the exit code, not the last.
        {"failures in the middle",
         {"a.txt", "ro.txt", "missing.txt", "b.txt", "c.txt", "M:\\DOCS\\"},
         158,
         copied("a.txt", "M:\\DOCS\\a.txt", 5) + copied("ro.txt", "M:\\DOCS\\ro.txt", 6) +
             copied("b.txt", "M:\\DOCS\\b.txt", 5) + copied("c.txt", "M:\\DOCS\\c.txt", 7),
         access_denied() + put("ro.txt not copied") + "file not found: missing.txt\n" + put("missing.txt not copied") +
             put("2 of 5 files not copied"),
         all_in},
        {"two sources of one name",
         {"a.txt", "sub/a.txt", "M:\\DOCS\\"},
         3,
         copied("a.txt", "M:\\DOCS\\a.txt", 5) + copied("sub/a.txt", "M:\\DOCS\\a.txt", 9),
         put("a.txt was copied to M:\\DOCS\\a.txt by this run: not replaced by sub/a.txt") +
             put("sub/a.txt not copied") + put("1 of 2 files not copied"),
         {{"M/DOCS/a.txt", "alpha"}, {"M/DOCS/c.txt", "old c"}, {"M/DOCS/ro.txt", "old ro"}}},
        {"a device folder that does not exist",
         {"a.txt", "b.txt", "M:\\NODIR\\"},
         156,
         "",
         put("there is no folder M:\\NODIR\\ on the device"),
         before},
        // Without "\" the destination must be a device folder: a usage error.
        {"a new name", {"a.txt", "b.txt", "M:\\NODIR"}, 5, "", put("M:\\NODIR" + usage_folder), before},
        {"a device file", {"a.txt", "b.txt", "M:\\DOCS\\c.txt"}, 5, "", put("M:\\DOCS\\c.txt" + usage_folder), before},
        {"a pattern",
         {"a.txt", "b.txt", "M:\\DOCS\\*.TXT"},
         5,
         "",
         put("M:\\DOCS\\*.TXT is a pattern: several sources go into a device folder such as 'M:\\DOCS\\'"),
         before},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        mkdir((s.dev.m + "/DOCS").c_str(), 0755);
        write_file(s.dev.m + "/DOCS/c.txt", "old c");
        write_file(s.dev.m + "/DOCS/ro.txt", "old ro");
        chmod((s.dev.m + "/DOCS/ro.txt").c_str(), 0444);
        mkdir((s.pc.path + "/sub").c_str(), 0755);
        const Files pc = {{"a.txt", "alpha"},
                          {"b.txt", "bravo"},
                          {"c.txt", "charlie"},
                          {"ro.txt", "new ro"},
                          {"sub/a.txt", "sub alpha"}};
        for (const auto &[name, text] : pc) write_file(s.pc.path + "/" + name, text);
        expect_run(s, "tavput", "TAVPUT v0.30 build 110 (Rev:1.9)", c);
        // Nothing half-copied, no temporary name left, the old files whole.
        EXPECT_EQ(tree(s.dev.dir.path), c.after);
        EXPECT_EQ(tree(s.pc.path), pc);
        // A pattern is refused before the device is linked.
        if (c.code == 5 && c.args.back().find('*') != std::string::npos) {
            EXPECT_TRUE(s.requests().empty());
        }
    }
}

TEST(Batch, GetCopiesEveryFileThePatternNames) {
    const auto get = [](const std::string &text) { return said("tavget", text); };
    const Files device = {{"M/DOCS/A.TXT", "a"},
                          {"M/DOCS/B.TXT", "bb"},
                          {"M/DOCS/C.TXT", "ccc"},
                          {"M/DOCS/D.DOC", "d"},
                          {"M/DOCS/SUB.TXT/Z.TXT", "z"}};
    const Files before = {{"out/B.TXT", "old b"}};
    const Files texts = {{"out/A.TXT", "a"}, {"out/B.TXT", "bb"}, {"out/C.TXT", "ccc"}};
    const std::string abc =
        "M:\\DOCS\\A.TXT -> out/A.TXT\nM:\\DOCS\\B.TXT -> out/B.TXT\n"
        "M:\\DOCS\\C.TXT -> out/C.TXT\n";
    const BatchCase cases[] = {
        // The folder SUB.TXT matches too, and is left out.
        {"all good, one over an old file", {"M:\\DOCS\\*.TXT", "out/"}, 0, abc, "", texts},
        {"a folder without /", {"M:\\DOCS\\?.TXT", "out"}, 0, abc, "", texts},
        {"case-blind, as the device matches",
         {"M:\\docs\\*.doc", "out/"},
         0,
         "M:\\docs\\D.DOC -> out/D.DOC\n",
         "",
         {{"out/B.TXT", "old b"}, {"out/D.DOC", "d"}}},
        {"a failure in the middle",
         {"M:\\DOCS\\*.TXT", "out/"},
         158,
         abc,
         access_denied() + get("M:\\DOCS\\B.TXT not copied") + get("1 of 3 files not copied"),
         {{"out/A.TXT", "a"}, {"out/B.TXT", "old b"}, {"out/C.TXT", "ccc"}},
         "19=err:-39,after=1,count=5"},   // every try of the second file's read refused
        {"nothing matches",
         {"M:\\DOCS\\*.BAK", "out/"},
         55,
         "",
         get("no file on the device matches M:\\DOCS\\*.BAK"),
         before},
        {"only folders match",
         {"M:\\DOCS\\SUB*", "out/"},
         55,
         "",
         get("no file on the device matches M:\\DOCS\\SUB*"),
         before},
        {"a device folder that does not exist",
         {"M:\\NODIR\\*.TXT", "out/"},
         156,
         "",
         "retrieving error...        \rERROR: Directory not found           \n",
         before},
        {"a PC folder that does not exist",
         {"M:\\DOCS\\*.TXT", "new/"},
         5,
         "",
         get("new/ is no folder on this PC: the files a pattern names go into an existing folder"),
         before},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(c.fault);
        mkdir((s.dev.m + "/DOCS").c_str(), 0755);
        mkdir((s.dev.m + "/DOCS/SUB.TXT").c_str(), 0755);
        for (const auto &[name, text] : device) write_file(s.dev.dir.path + "/" + name, text);
        mkdir((s.pc.path + "/out").c_str(), 0755);
        write_file(s.pc.path + "/out/B.TXT", "old b");
        expect_run(s, "tavget", "TAVGET v0.30 build 111 (Rev:1.10)", c);
        EXPECT_EQ(tree(s.pc.path), c.after);
        EXPECT_EQ(tree(s.dev.dir.path), device);
        if (c.code == 5) {
            EXPECT_TRUE(s.requests().empty());
        }
    }
}

TEST(Batch, EraseDeletesEachName) {
    const auto erase = [](const std::string &text) { return said("taverase", text); };
    const std::string timed_out = "retrieving error...        \rERROR: Time-out; remote did not respond           \n";
    const BatchCase cases[] = {
        {"all good", {"M:\\A.TXT", "M:\\B.TXT"}, 0, "", "", {{"M/C.TXT", "c"}, {"M/RO.TXT", "ro"}}},
        {"failures in the middle",
         {"M:\\A.TXT", "M:\\NOPE.TXT", "M:\\RO.TXT", "M:\\C.TXT"},
         155,
         "",
         "retrieving error...        \rERROR: File not found           \n" + erase("M:\\NOPE.TXT not deleted") +
             access_denied() + erase("M:\\RO.TXT not deleted") + erase("2 of 4 files not deleted"),
         {{"M/B.TXT", "b"}, {"M/RO.TXT", "ro"}},
         "21=err:-39,after=2,count=1"},
        // An erase that timed out is asked about: the device still has B, so
        // B is erased again. Two time-outs in a row mean the device has
        // stopped answering, and the rest would wait in vain.
        {"one time-out",
         {"M:\\A.TXT", "M:\\B.TXT", "M:\\C.TXT"},
         0,
         "",
         "",
         {{"M/RO.TXT", "ro"}},
         "21=silent,after=1,count=1",
         {{"TAVTIMEOUT", "100"}}},
        {"two time-outs in a row",
         {"M:\\A.TXT", "M:\\B.TXT", "M:\\C.TXT", "M:\\RO.TXT"},
         4,
         "",
         timed_out + erase("M:\\B.TXT not deleted") + timed_out + erase("M:\\C.TXT not deleted") +
             erase("the device stopped answering: 1 more file not tried") + erase("3 of 4 files not deleted"),
         {{"M/B.TXT", "b"}, {"M/C.TXT", "c"}, {"M/RO.TXT", "ro"}},
         "21=silent,after=1",
         {{"TAVTIMEOUT", "100"}}},
        // A pattern names the files the lister shows for it, folders left out.
        {"a pattern", {"M:\\?.TXT"}, 0, "", "", {{"M/RO.TXT", "ro"}}},
        {"a pattern and names, one failing",
         {"M:\\NOPE.TXT", "M:\\?.T*"},
         155,
         "",
         "retrieving error...        \rERROR: File not found           \n" + erase("M:\\NOPE.TXT not deleted") +
             erase("1 of 4 files not deleted"),
         {{"M/RO.TXT", "ro"}}},
        {"a pattern that names nothing",
         {"M:\\*.BAK", "M:\\A.TXT"},
         55,
         "",
         erase("no file on the device matches M:\\*.BAK"),
         {{"M/B.TXT", "b"}, {"M/C.TXT", "c"}, {"M/RO.TXT", "ro"}}},
        // A dry run says what would go, and why a name would fail; it deletes nothing.
        {"a dry run",
         {"--dry-run", "M:\\?.TXT", "M:\\NOPE.TXT", "M:\\SUB.TXT"},
         155,
         "M:\\A.TXT\nM:\\B.TXT\nM:\\C.TXT\n\t3 files would be deleted\n",
         "retrieving error...        \rERROR: File not found           \n" + erase("M:\\NOPE.TXT not deleted") +
             erase("M:\\SUB.TXT is a folder: taverase deletes files") + erase("M:\\SUB.TXT not deleted") +
             erase("2 of 5 files not deleted"),
         {{"M/A.TXT", "a"}, {"M/B.TXT", "b"}, {"M/C.TXT", "c"}, {"M/RO.TXT", "ro"}}},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(c.fault);
        for (const char *name : {"A.TXT", "B.TXT", "C.TXT"}) write_file(s.dev.m + "/" + name, {char(name[0] + 32)});
        write_file(s.dev.m + "/RO.TXT", "ro");
        mkdir((s.dev.m + "/SUB.TXT").c_str(), 0755);
        write_file(s.dev.m + "/SUB.TXT/Z.TXT", "z");
        expect_run(s, "taverase", "TAVERASE v0.30 build 109 (Rev:1.7)", c);
        Files after = c.after;
        after["M/SUB.TXT/Z.TXT"] = "z";   // a folder is never deleted
        EXPECT_EQ(tree(s.dev.dir.path), after);
    }
}

// tavmove and tavdup take a pattern into a device folder: every file it
// names goes there under its own name, each failure named, the first one's
// exit status; a pattern with anything but a folder is the one request it
// always was.
TEST(Batch, MoveAndDupTakeAPatternIntoAFolder) {
    const std::string exists = "retrieving error...        \rERROR: Name exists already           \n";
    const Files before = {{"M/A.TXT", "a"}, {"M/B.TXT", "b"}, {"M/C.DOC", "c"}, {"M/OLD/B.TXT", "old b"}};
    struct Case {
        const char *program, *version;
        BatchCase c;
    } cases[] = {
        {"tavmove",
         "TAVMOVE v0.30 build 109 (Rev:1.7)",
         {"into a folder",
          {"M:\\*.TXT", "M:\\OLD\\"},
          3,
          "\t1 file renamed\n",
          exists + said("tavmove", "M:\\B.TXT not renamed") + said("tavmove", "1 of 2 files not renamed"),
          {{"M/B.TXT", "b"}, {"M/C.DOC", "c"}, {"M/OLD/A.TXT", "a"}, {"M/OLD/B.TXT", "old b"}}}},
        {"tavdup",
         "TAVDUP v0.30 build 104 (Rev:1.1)",
         {"into a folder",
          {"M:\\?.*", "M:\\OLD"},
          3,
          "\t2 files copied\n",
          exists + said("tavdup", "M:\\B.TXT not copied") + said("tavdup", "1 of 3 files not copied"),
          {{"M/A.TXT", "a"},
           {"M/B.TXT", "b"},
           {"M/C.DOC", "c"},
           {"M/OLD/A.TXT", "a"},
           {"M/OLD/B.TXT", "old b"},
           {"M/OLD/C.DOC", "c"}}}},
        {"tavmove",
         "TAVMOVE v0.30 build 109 (Rev:1.7)",
         {"into a file's name",
          {"M:\\*.TXT", "M:\\X.TXT"},
          155,
          "",
          "retrieving error...        \rERROR: File not found           \n",
          before}},
        {"tavdup",
         "TAVDUP v0.30 build 104 (Rev:1.1)",
         {"nothing matches",
          {"M:\\*.BAK", "M:\\OLD\\"},
          55,
          "",
          said("tavdup", "no file on the device matches M:\\*.BAK"),
          before}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.c.what);
        Scene s;
        mkdir((s.dev.m + "/OLD").c_str(), 0755);
        for (const auto &[path, text] : before) write_file(s.dev.dir.path + "/" + path, text);
        expect_run(s, c.program, c.version, c.c);
        EXPECT_EQ(tree(s.dev.dir.path), c.c.after);
    }
}

// N files cost one link and, for each file, the requests of a single copy:
// nothing is asked twice, nothing is sent that is not needed.
TEST(Batch, OneLinkForAllTheFiles) {
    const std::vector<int> link = {kReset, kOpenLink, kSpeed};
    struct Case {
        const char *program;
        std::vector<std::string> args;
        std::vector<int> first, each;   // after the link; then for each of the four files
    } cases[] = {
        {"tavput",
         {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "M:\\DOCS"},
         {kQuery},
         {kQuery, kOpen, kWrite, kClose, kQuery, kTime, kFlags}},
        {"tavget", {"M:\\DOCS\\*.*", "out/"}, {kList}, {kOpen, kRead, kClose, kQuery}},
        {"taverase", {"M:\\DOCS\\F1.TXT", "M:\\DOCS\\F2.TXT", "M:\\DOCS\\F3.TXT", "M:\\DOCS\\F4.TXT"}, {}, {kDelete}},
    };
    Scene s;
    mkdir((s.dev.m + "/DOCS").c_str(), 0755);
    mkdir((s.pc.path + "/out").c_str(), 0755);
    // Each of one chunk.
    for (int i = 1; i <= 4; ++i) write_file(s.pc.path + "/f" + std::to_string(i) + ".txt", pattern(1000 + i));
    size_t seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        auto r = s.run(c.program, c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(count_of(r.err, "Opening link"), 1u) << r.err;
        std::vector<int> want = link;
        want.insert(want.end(), c.first.begin(), c.first.end());
        for (int i = 0; i < 4; ++i) want.insert(want.end(), c.each.begin(), c.each.end());
        want.push_back(kCloseLink);
        const std::vector<int> all = s.requests();
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(seen), all.end()), want);
        seen = all.size();
    }
    EXPECT_EQ(tree(s.pc.path + "/out").size(), 4u);
    EXPECT_TRUE(tree(s.dev.m).empty());
}

// Ctrl-C during the second file ends the whole run at the next chunk: that
// file is left as it was on both sides, later files are not tried. SIGTERM
// ends it the same way, and then the process by the signal.
TEST(Batch, SignalsEndTheWholeRun) {
    struct Case {
        const char *what, *program;
        std::vector<std::string> args;
        std::string fault;
        int sig, code;
        std::string err_part;
    } cases[] = {
        {"Ctrl-C in tavput",
         "tavput",
         {"a.bin", "b.bin", "c.bin", "M:\\DOCS\\"},
         "20=late:100",
         SIGINT,
         3,
         "M:\\DOCS\\b.bin is left as it was\n"},
        {"SIGTERM in tavput",
         "tavput",
         {"a.bin", "b.bin", "c.bin", "M:\\DOCS\\"},
         "20=late:100",
         SIGTERM,
         128 + SIGTERM,
         "M:\\DOCS\\b.bin is left as it was\n"},
        {"Ctrl-C in tavget",
         "tavget",
         {"M:\\DOCS\\*.bin", "out/"},
         "19=late:100",
         SIGINT,
         3,
         "SYS61444: Interrupted system call\n"},
        {"Ctrl-C in a tree",
         "tavget",
         {"/S", "M:\\DOCS\\*.bin", "out/"},
         "19=late:100",
         SIGINT,
         3,
         "SYS61444: Interrupted system call\n"},
    };
    const std::string big_b = pattern(40 * 1024), big_c = pattern(40 * 1024 + 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(c.fault);
        mkdir((s.dev.m + "/DOCS").c_str(), 0755);
        mkdir((s.pc.path + "/out").c_str(), 0755);
        const bool put = std::string(c.program) == "tavput";
        const std::string from = put ? s.pc.path : s.dev.m + "/DOCS";
        const std::string to = put ? s.dev.m + "/DOCS" : s.pc.path + "/out";
        write_file(from + "/a.bin", "small");
        write_file(from + "/b.bin", big_b);
        write_file(from + "/c.bin", big_c);
        write_file(to + "/b.bin", "old b");
        write_file(to + "/c.bin", "old c");
        const Files source_side = tree(from);

        tavtest::Child child = spawn_in(s.dev, s.pc.path, c.program, c.args);
        // The first file's end, then the second file under way.
        const bool second = wait_for_stderr(child, "Transferred 100%") && wait_for_stderr(child, "Transferred 1");
        kill(child.pid, c.sig);
        const auto start = std::chrono::steady_clock::now();
        tavtest::RunResult r = tavtest::wait(child, 20);
        ASSERT_TRUE(second);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        // The one cut short is named, the one never tried only counted.
        EXPECT_NE(r.err.find("b.bin not copied\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("c.bin not copied"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(said(c.program, "2 of 3 files not copied")), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("c.bin ->"), std::string::npos) << r.out;
        EXPECT_EQ(tree(to), (Files{{"a.bin", "small"}, {"b.bin", "old b"}, {"c.bin", "old c"}}));
        EXPECT_EQ(tree(from), source_side);
    }
}

// On a terminal the status line goes on after its own text with the run's
// file n of N and bytes (and, once measured, the rate and the time left);
// into a pipe only the texts themselves. A single file shows it only once
// it takes more than a second.
TEST(Batch, OverallProgressOnlyOnATerminal) {
    struct Case {
        const char *what, *program;
        std::vector<std::string> args;
        std::string fault;
        bool terminal;
        std::vector<std::string> shown, not_shown;
        int code = 0;
    } cases[] = {
        {"three files",
         "tavput",
         {"a.txt", "b.txt", "c.txt", "M:\\"},
         "",
         true,
         {"Setting attributes               file 1 of 3, 100/600 B",
          "Setting attributes               file 3 of 3, 600/600 B"},
         {"file 4"}},
        {"three files into a pipe",
         "tavput",
         {"a.txt", "b.txt", "c.txt", "M:\\"},
         "",
         false,
         {"Setting attributes               \r"},
         {"file 1 of 3"}},
        // A source that cannot be read is one of the files all the same.
        {"a missing source",
         "tavput",
         {"a.txt", "missing.txt", "c.txt", "M:\\"},
         "",
         true,
         {"Setting attributes               file 3 of 3, 400/400 B"},
         {},
         55},
        {"a pattern",
         "tavget",
         {"M:\\S*.BIN", "./"},
         "",
         true,
         {"Querying file data               file 2 of 2, 80/80 KiB"},
         {}},
        {"one quick file", "tavput", {"a.txt", "M:\\"}, "", true, {"Transferred 0%"}, {"file 1 of 1"}},
        // Ten chunks of 4 KiB, each answered after 250 ms.
        {"one slow file", "tavput", {"big.bin", "M:\\"}, "20=late:250", true, {"file 1 of 1, ", "KiB/s, 0:0"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(c.fault);
        write_file(s.dev.m + "/S1.BIN", pattern(40 * 1024));
        write_file(s.dev.m + "/S2.BIN", pattern(40 * 1024));
        write_file(s.pc.path + "/a.txt", pattern(100));
        write_file(s.pc.path + "/b.txt", pattern(200));
        write_file(s.pc.path + "/c.txt", pattern(300));
        write_file(s.pc.path + "/big.bin", pattern(40 * 1024));
        tavtest::RunOptions o;
        o.tty_err = c.terminal;
        auto r = s.run(c.program, c.args, o);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string &part : c.shown) EXPECT_NE(r.err.find(part), std::string::npos) << part << r.err;
        for (const std::string &part : c.not_shown) EXPECT_EQ(r.err.find(part), std::string::npos) << part << r.err;
        // A status line is never wider than the 79 columns its wipe clears.
        for (size_t end = r.err.find('\r'), begin = 0; end != std::string::npos; end = r.err.find('\r', begin)) {
            const size_t line_end = r.err.rfind('\n', end);
            const size_t from = line_end != std::string::npos && line_end >= begin ? line_end + 1 : begin;
            EXPECT_LE(end - from, 79u) << r.err.substr(from, end - from);
            begin = end + 1;
        }
    }
}

// On a terminal the status line shortens to fit (at 40 columns to the count
// n/N alone), never leaves characters of a longer line behind, and is wiped
// before every message, a cancel's included.
TEST(Batch, StatusLineOnATerminalLeavesNothingBehind) {
    for (int columns : {80, 40}) {
        SCOPED_TRACE(columns);
        Scene s("20=late:100");
        mkdir((s.dev.m + "/DOCS").c_str(), 0755);
        write_file(s.dev.m + "/DOCS/b.bin", "old b");
        for (const char *name : {"a.bin", "b.bin", "c.bin"}) write_file(s.pc.path + "/" + name, pattern(40 * 1024));
        tavtest::RunOptions o = s.dev.options({});
        o.cwd = s.pc.path;
        o.tty_err = true;
        o.columns = columns;
        tavtest::Child child = tavtest::spawn({tavtest::bin("tavput"), "a.bin", "b.bin", "c.bin", "M:\\DOCS\\"}, o);
        // A few chunks into the second file.
        const bool second = wait_for_output(child.out_fd, "b.bin -> ");
        usleep(400 * 1000);
        kill(child.pid, SIGINT);
        tavtest::RunResult r = tavtest::wait(child, 20);
        ASSERT_TRUE(second);
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_EQ(remains_of(r.err), std::vector<std::string>{}) << r.err;
        // A status line never wraps.
        for (size_t end = r.err.find('\r'), begin = 0; end != std::string::npos; end = r.err.find('\r', begin)) {
            const size_t line_end = r.err.rfind('\n', end);
            const size_t from = line_end != std::string::npos && line_end >= begin ? line_end + 1 : begin;
            EXPECT_LT(end - from, static_cast<size_t>(columns)) << r.err.substr(from, end - from);
            begin = end + 1;
        }
        std::vector<std::string> screen = screen_of(r.err);
        for (std::string &line : screen) line.erase(line.find_last_not_of(' ') + 1);
        EXPECT_NE(std::find(screen.begin(), screen.end(), "M:\\DOCS\\b.bin is left as it was"), screen.end()) << r.err;
        if (columns == 40) {
            EXPECT_NE(r.err.find("  1/3\r"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("  2/3\r"), std::string::npos) << r.err;
        }
        EXPECT_EQ(read_file(s.dev.m + "/DOCS/b.bin"), "old b");
    }
}

// A run that went well shows only its own lines: no "Failed" of the query
// that finds a new target absent, no "Querying file data" of one that finds
// an old file, no status text at all once it has ended.
TEST(Batch, TheScreenAfterASuccessShowsOnlySuccess) {
    Scene s;
    mkdir((s.dev.m + "/DOCS").c_str(), 0755);
    write_file(s.dev.m + "/DOCS/OLD.TXT", "old");
    write_file(s.pc.path + "/a.txt", "alpha");
    for (const std::string dest : {"M:\\DOCS\\NEW.TXT", "M:\\DOCS\\OLD.TXT", "M:\\DOCS\\", "M:\\DOCS"}) {
        SCOPED_TRACE(dest);
        tavtest::RunOptions o;
        o.tty_shared = true;
        auto r = s.run("tavput", {"a.txt", dest}, o);
        EXPECT_EQ(r.code, 0) << r.out;
        std::vector<std::string> shown = screen_of(r.out);
        for (std::string &line : shown) line.erase(line.find_last_not_of(' ') + 1);
        const std::string target = dest.back() == 'T' ? dest : dest.back() == '\\' ? dest + "a.txt" : dest + "\\a.txt";
        EXPECT_EQ(shown,
                  (std::vector<std::string>{"TAVPUT v0.30 build 110 (Rev:1.9)" + std::string(". Copyright (C) 2026 the "
                                                                                             "tavwire developers"),
                                            "filesize: 5", "a.txt -> " + target, ""}))
            << r.out;
    }
}

// On one terminal for both streams, each file's report and each message
// stands on a line of its own, nothing of the status line left in it.
TEST(Batch, ReportsOnLinesOfTheirOwn) {
    struct Case {
        const char *program;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {"tavget", {"M:\\*.TXT", "./"}, {"M:\\A.TXT -> ./A.TXT", "M:\\B.TXT -> ./B.TXT"}},
        {"tavput",
         {"a.txt", "missing.txt", "ro.txt", "b.txt", "M:\\DOCS\\"},
         {"a.txt -> M:\\DOCS\\a.txt", "b.txt -> M:\\DOCS\\b.txt", "file not found: missing.txt",
          tavtest::bin("tavput") + ": missing.txt not copied", "ERROR: Access denied",
          tavtest::bin("tavput") + ": 2 of 4 files not copied"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        Scene s;
        mkdir((s.dev.m + "/DOCS").c_str(), 0755);
        write_file(s.dev.m + "/A.TXT", pattern(3000));
        write_file(s.dev.m + "/B.TXT", pattern(3000));
        write_file(s.pc.path + "/a.txt", "alpha");
        write_file(s.pc.path + "/b.txt", "bravo");
        write_file(s.pc.path + "/ro.txt", "new ro");
        write_file(s.dev.m + "/DOCS/ro.txt", "old ro");
        chmod((s.dev.m + "/DOCS/ro.txt").c_str(), 0444);
        tavtest::RunOptions o;
        o.tty_shared = true;
        auto r = s.run(c.program, c.args, o);
        std::vector<std::string> shown = screen_of(r.out);
        for (std::string &line : shown) line.erase(line.find_last_not_of(' ') + 1);
        for (const std::string &line : c.lines)
            EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << line << "\n" << r.out;
    }
}

// With two names and no wildcard (one name for taverase) every run is what
// it always was, byte for byte, progress texts included.
TEST(Batch, TwoArgumentFormsAsBefore) {
    const std::string link = "Opening link                     \rSetting baudrate: 115200             \r";
    struct Case {
        const char *program;
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } cases[] = {
        {"tavput",
         {"a.txt", "M:\\DOCS\\"},
         0,
         filesize_line(5) + "\na.txt -> M:\\DOCS\\a.txt\n",
         link + "\r" + std::string(79, ' ') +
             "\rQuerying file data               \rQuerying file data               \rFailed                  "
             "         \rOpening                          \rTransferred 0%                  \rTransferred 100%  "
             "                \rClosing                          \rQuerying file data               \rRenaming   "
             "                      \rRenaming                         \rQuerying file data               \rDeleting   "
             "                      \rSetting"
             " date/time                \rSetting attributes               \rClosing link                     \r"},
        {"tavget",
         {"M:\\DOCS\\A.TXT", "out/"},
         0,
         "",
         link + "Querying file data               \rOpening                          \rTransferred 0%           "
                "       \rTransferred 100%                  \rClosing                          \rQuerying file "
                "data               \rClosing link                     \r"},
        {"taverase",
         {"M:\\DOCS\\A.TXT"},
         0,
         "",
         link + "Deleting                         \rClosing link        "
                "             \r"},
        {"taverase",
         {"M:\\DOCS\\A.TXT"},
         155,
         "",
         link + "Deleting                         \rFailed                           \rretrieving error...       "
                " \rError retrieving error-text      \rERROR: File not found           \nClosing link             "
                "        \r"},
    };
    Scene s;
    mkdir((s.dev.m + "/DOCS").c_str(), 0755);
    write_file(s.dev.m + "/DOCS/A.TXT", "a");
    mkdir((s.pc.path + "/out").c_str(), 0755);
    write_file(s.pc.path + "/a.txt", "alpha");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        auto r = s.run(c.program, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(s.pc.path + "/out/A.TXT"), "alpha");
    EXPECT_TRUE(tree(s.dev.m).empty());
}

}   // namespace
