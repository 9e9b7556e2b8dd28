// tavlist run as a process against tavserve serving a small device tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "one_device.h"
#include "requests.h"
#include "tavtest.h"

namespace {

using tavtest::RunOptions;
using tavtest::RunResult;
using tavtest::Server;

// 05-03-1998 14:07 and 31-12-2001 23:59, device time = UTC (--utc-offset 0).
const time_t T1 = 889106820;
const time_t T2 = 1009843140;

void stamp(const std::string &path, time_t when) {
    timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

void make_file(const std::string &path, size_t size, time_t when = T1) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    std::string data(size, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(size));
    close(fd);
    stamp(path, when);
}

RunOptions env(std::vector<std::pair<std::string, std::string>> vars) {
    RunOptions opts;
    opts.env = std::move(vars);
    return opts;
}

void make_dir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Drive M: a small tree with a "%" name, a non-ASCII name, a read-only file,
// an empty directory and nesting. P: more than a page. W: twelve wide items,
// the widest 11 characters. L: a name too wide for a column.
void build_tree(const std::string &root) {
    const std::string m = root + "/M", docs = m + "/DOCS";
    make_dir(m);
    make_dir(docs);
    make_file(m + "/README.TXT", 1234);
    make_file(docs + "/100%.TXT", 7);
    make_file(docs + "/A.TXT", 10, T2);
    make_file(docs + "/AB.TXT", 20);
    make_file(docs + "/CAF\xc3\xa9.TXT", 3);
    make_file(docs + "/NOTES", 5);
    make_file(docs + "/RO.TXT", 4);
    chmod((docs + "/RO.TXT").c_str(), 0444);
    make_dir(docs + "/EMPTY");
    make_dir(docs + "/NEW");
    make_file(docs + "/NEW/N.TXT", 1);
    make_dir(docs + "/OLD");
    make_file(docs + "/OLD/X.TXT", 1);
    make_dir(docs + "/OLD/DEEP");
    make_file(docs + "/OLD/DEEP/Y.TXT", 2);
    for (const char *dir : {"/OLD/DEEP", "/OLD", "/NEW", "/EMPTY", ""}) stamp(docs + dir, T1);

    const std::string p = root + "/P";
    make_dir(p);
    for (int i = 1; i <= 30; ++i) make_file(p + "/F" + (i < 10 ? "0" : "") + std::to_string(i), 0);
    make_dir(p + "/SUB");
    make_file(p + "/SUB/S.TXT", 0);
    stamp(p + "/SUB", T1);

    const std::string w = root + "/W";
    make_dir(w);
    make_file(w + "/ABCDEFG.TXT", 0);
    for (char c = 'B'; c <= 'K'; ++c) make_file(w + "/" + c + ".TXT", 0);
    make_dir(w + "/SUB");

    // B: sizes whose sum does not fit 32 bits (sparse files).
    const std::string b = root + "/B";
    make_dir(b);
    for (const char *name : {"/BIG1", "/BIG2"}) {
        make_file(b + name, 0);
        ASSERT_EQ(truncate((b + name).c_str(), 2147483647), 0);
        stamp(b + name, T1);
    }

    // D: paths longer than a device name field and than an 80-column line.
    std::string deep = root + "/D";
    make_dir(deep);
    for (char c : {'A', 'B'}) {
        deep += "/" + std::string(60, c);
        make_dir(deep);
    }
    make_file(deep + "/" + std::string(56, 'C') + ".TXT", 0);

    // J: names a JSON text must escape: a quote, a control character, and
    // (from a device whose code page the PC lacks) a byte that is no UTF-8.
    const std::string j = root + "/J";
    make_dir(j);
    make_file(j + "/q\"u\x01.TXT", 2, T2);
    make_file(j + "/bad\xff.TXT", 1);
    make_dir(j + "/SUB");
    make_file(j + "/SUB/Z", 3);
    stamp(j + "/SUB", T1);

    const std::string l = root + "/L";
    make_dir(l);
    make_file(l + "/" + std::string(78, 'N'), 0);
    make_file(l + "/S", 0);
}

// True for "\t\t", a number right-aligned in 8 or more columns, then tail.
bool is_space_line(const std::string &line, const std::string &tail) {
    if (line.size() < 2 + 8 + tail.size() || line.compare(0, 2, "\t\t") != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string number = line.substr(2, line.size() - 2 - tail.size());
    size_t digits = number.find_first_not_of(' ');
    return digits != std::string::npos && number.find_first_not_of("0123456789", digits) == std::string::npos;
}

// Drops the two space lines, whose numbers follow the host's disk, after
// checking their form.
std::string without_space(const std::string &out) {
    size_t total = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    size_t free = total == std::string::npos || total == 0 ? std::string::npos : out.rfind('\n', total - 1);
    if (out.empty() || out.back() != '\n' || free == std::string::npos ||
        !is_space_line(out.substr(free + 1, total - free - 1), " bytes free") ||
        !is_space_line(out.substr(total + 1, out.size() - total - 2), " bytes total space")) {
        ADD_FAILURE() << "no space lines at the end of:\n" << out;
        return out;
    }
    return out.substr(0, free + 1);
}

class TavlistTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree = std::make_unique<tavtest::TempDir>();
        build_tree(tree->path);
        server = std::make_unique<Server>(serve_args());
    }
    static void TearDownTestSuite() {
        server.reset();
        tree.reset();
    }
    static std::vector<std::string> serve_args(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--root", tree->path, "--utc-offset", "0"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    static RunResult list(const std::vector<std::string> &args, RunOptions opts = {}, const Server *on = nullptr) {
        opts.env.push_back({"TAVDEV", (on ? on : server.get())->port});
        std::vector<std::string> argv{tavtest::bin("tavlist")};
        argv.insert(argv.end(), args.begin(), args.end());
        return tavtest::run(argv, opts);
    }
    static std::unique_ptr<tavtest::TempDir> tree;
    static std::unique_ptr<Server> server;
};
std::unique_ptr<tavtest::TempDir> TavlistTest::tree;
std::unique_ptr<Server> TavlistTest::server;

const char DOCS_HEAD[] =
    "The volume label in drive M is TAV-M\n"
    "Directory of M:\\DOCS\\*.*\n"
    "\n"
    "Directory of: M:\\DOCS\\\n";

const char DOCS_NORMAL[] =
    "05-03-1998   14:07          7  100%.TXT\n"
    "31-12-2001   23:59         10  A.TXT\n"
    "05-03-1998   14:07         20  AB.TXT\n"
    "05-03-1998   14:07          3  CAF\xc3\xa9.TXT\n"
    "05-03-1998   14:07      <DIR>  EMPTY\n"
    "05-03-1998   14:07      <DIR>  NEW\n"
    "05-03-1998   14:07          5  NOTES\n"
    "05-03-1998   14:07      <DIR>  OLD\n"
    "05-03-1998   14:07          4  RO.TXT\n"
    "       9 files\t      49 bytes used\n";

const char DOCS_BARE[] = "100%.TXT\nA.TXT\nAB.TXT\nCAF\xc3\xa9.TXT\nEMPTY\nNEW\nNOTES\nOLD\nRO.TXT\n";

TEST_F(TavlistTest, NormalStyleShowsDeviceTimeWhateverTheZone) {
    for (const char *tz : {"UTC", "EST5", "JST-9"}) {
        RunResult r = list({"/!Q", "M:\\DOCS"}, env({{"TZ", tz}}));
        EXPECT_EQ(r.code, 0) << tz;
        EXPECT_EQ(without_space(r.out),
                  std::string("TAVLIST v0.30 build 114 (Rev:1.14). Copyright (C) 2026 the tavwire developers\n") +
                      DOCS_HEAD + DOCS_NORMAL)
            << tz;
    }
}

TEST_F(TavlistTest, ArgumentFormsGiveTheListingPath) {
    struct Form {
        const char *arg, *expected;
    };
    const std::string docs = std::string(DOCS_HEAD) +
                             "M:\\DOCS\\100%.TXT\nM:\\DOCS\\A.TXT\nM:\\DOCS\\AB.TXT\nM:\\DOCS\\CAF\xc3\xa9.TXT\n"
                             "M:\\DOCS\\EMPTY\nM:\\DOCS\\NEW\nM:\\DOCS\\NOTES\nM:\\DOCS\\OLD\nM:\\DOCS\\RO.TXT\n"
                             "       9 files\t      49 bytes used\n";
    const Form forms[] = {
        {"M:\\DOCS", docs.c_str()},
        {"M:\\DOCS\\", docs.c_str()},
        {"M:\\DOCS\\*.*", docs.c_str()},
        {"M:\\",
         "The volume label in drive M is TAV-M\nDirectory of M:\\*.*\n\nDirectory of: M:\\\n"
         "M:\\DOCS\nM:\\README.TXT\n       2 files\t    1234 bytes used\n"},
        // No backslash in the listing path: no name filter, and the prefix is the drive.
        {"M:",
         "The volume label in drive M is TAV-M\nDirectory of M:*.*\n\nDirectory of: M:\n"
         "M:DOCS\nM:README.TXT\n       2 files\t    1234 bytes used\n"},
        {"M:\\DOCS\\*.TXT",
         "The volume label in drive M is TAV-M\nDirectory of M:\\DOCS\\*.TXT\n\nDirectory of: M:\\DOCS\\\n"
         "M:\\DOCS\\100%.TXT\nM:\\DOCS\\A.TXT\nM:\\DOCS\\AB.TXT\nM:\\DOCS\\CAF\xc3\xa9.TXT\nM:\\DOCS\\RO.TXT\n"
         "       5 files\t      44 bytes used\n"},
        {"M:\\DOCS\\A?.TXT",
         "The volume label in drive M is TAV-M\nDirectory of M:\\DOCS\\A?.TXT\n\nDirectory of: M:\\DOCS\\\n"
         "M:\\DOCS\\A.TXT\nM:\\DOCS\\AB.TXT\n       2 files\t      30 bytes used\n"},
        {"M:\\README.TXT",
         "The volume label in drive M is TAV-M\nDirectory of M:\\README.TXT\n\nDirectory of: M:\\\n"
         "M:\\README.TXT\n       1 file \t    1234 bytes used\n"},
        // The drive letter of the volume line is upper case; the path stays as typed.
        {"m:\\docs\\old",
         "The volume label in drive M is TAV-M\nDirectory of m:\\docs\\old\\*.*\n\n"
         "Directory of: m:\\docs\\old\\\nm:\\docs\\old\\DEEP\nm:\\docs\\old\\X.TXT\n"
         "       2 files\t       1 bytes used\n"},
    };
    for (const Form &form : forms) {
        RunResult r = list({"/!Q", "/!V", "/F", form.arg});
        EXPECT_EQ(without_space(r.out), form.expected) << form.arg;
    }
}

TEST_F(TavlistTest, PathWithoutDriveUsesDriveM) {
    RunResult r = list({"/!Q", "/!V", "DOCS"});
    EXPECT_EQ(r.out.rfind("The volume label in drive M is TAV-M\nDirectory of DOCS\n", 0), 0u) << r.out;
}

TEST_F(TavlistTest, WideListColumns) {
    RunResult r = list({"/!Q", "/!V", "/W", "W:\\"});
    EXPECT_EQ(r.code, 0);
    // Widest item 11: 80 / 16 = 5 columns of 15; a row's last item ends the line unpadded.
    EXPECT_EQ(without_space(r.out),
              "The volume label in drive W is TAV-W\nDirectory of W:\\*.*\n\nDirectory of: W:\\\n"
              "ABCDEFG.TXT    B.TXT          C.TXT          D.TXT          E.TXT\n"
              "F.TXT          G.TXT          H.TXT          I.TXT          J.TXT\n"
              "K.TXT          [SUB]" +
                  std::string(10 + 3 * 15, ' ') +
                  "\n"
                  "      12 files\t       0 bytes used\n");

    r = list({"/!Q", "/!V", "/W", "M:\\DOCS"});
    EXPECT_EQ(without_space(r.out), std::string(DOCS_HEAD) +
                                        "100%.TXT       A.TXT          AB.TXT         CAF\xc3\xa9.TXT      [EMPTY]\n"
                                        "[NEW]          NOTES          [OLD]          RO.TXT         " +
                                        std::string(15, ' ') +
                                        "\n"
                                        "       9 files\t      49 bytes used\n");

    // On a terminal the rows take its width: 40 columns hold two of 19.
    RunOptions narrow;
    narrow.tty_out = true;
    narrow.columns = 40;
    r = list({"/!Q", "/!V", "/W", "W:\\"}, narrow);
    const std::string pad(19 - 5, ' ');
    EXPECT_EQ(without_space(r.out),
              "The volume label in drive W is TAV-W\nDirectory of W:\\*.*\n\nDirectory of: W:\\\n"
              "ABCDEFG.TXT        B.TXT\nC.TXT" +
                  pad + "D.TXT\nE.TXT" + pad + "F.TXT\nG.TXT" + pad +
                  "H.TXT\n"
                  "I.TXT" +
                  pad + "J.TXT\nK.TXT" + pad + "[SUB]" + pad + "\n      12 files\t       0 bytes used\n");

    // An item too wide for any column gets a line of its own.
    r = list({"/!Q", "/!V", "/W", "L:\\"});
    EXPECT_EQ(without_space(r.out),
              "The volume label in drive L is TAV-L\nDirectory of L:\\*.*\n\nDirectory of: L:\\\n" +
                  std::string(78, 'N') + "\nS" + std::string(78, ' ') + "\n" + "       2 files\t       0 bytes used\n");
}

// --json: one JSON array, entries with name, path, size, time (the device's
// wall-clock time with the PC's standard offset), attribute letters and
// bits; no banner, headers, progress or pages, whatever options come with
// it; /S, /A, patterns and /O as for any listing; no entries is [].
TEST_F(TavlistTest, JsonForPrograms) {
    const std::string ro =
        "{\"name\":\"RO.TXT\",\"path\":\"M:\\\\DOCS\\\\RO.TXT\",\"size\":4,"
        "\"time\":\"1998-03-05T14:07:00+09:00\",\"attributes\":\"R\",\"attrib\":1,\"directory\":false}";
    const std::string old =
        "{\"name\":\"OLD\",\"path\":\"M:\\\\DOCS\\\\OLD\",\"size\":0,"
        "\"time\":\"1998-03-05T14:07:00+09:00\",\"attributes\":\"D\",\"attrib\":16,\"directory\":true}";
    const std::string x =
        "{\"name\":\"X.TXT\",\"path\":\"M:\\\\DOCS\\\\OLD\\\\X.TXT\",\"size\":1,"
        "\"time\":\"1998-03-05T14:07:00+09:00\",\"attributes\":\"\",\"attrib\":0,\"directory\":false}";
    const std::string y =
        "{\"name\":\"Y.TXT\",\"path\":\"M:\\\\DOCS\\\\OLD\\\\DEEP\\\\Y.TXT\",\"size\":2,"
        "\"time\":\"1998-03-05T14:07:00+09:00\",\"attributes\":\"\",\"attrib\":0,\"directory\":false}";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int code;
    } cases[] = {
        {{"--json", "/a:r", "M:\\DOCS"}, "[\n" + ro + "\n]\n", 0},
        {{"/p", "/w", "/b", "/o:-n", "--json", "/s", "/a:-h", "M:\\DOCS\\OLD\\*.TXT"},
         "[\n" + x + ",\n" + y + "\n]\n",
         0},
        {{"--json", "/a:d", "/w", "M:\\DOCS\\O*"}, "[\n" + old + "\n]\n", 0},
        {{"--json", "M:\\DOCS\\*.BAK"}, "[]\n", 0},
        {{"--json", "M:\\DOCS\\EMPTY"}, "[]\n", 0},
        {{"--json", "M:\\NOPE\\"}, "", 156},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult r = list(c.args, env({{"TZ", "JST-9"}}));
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.empty(), c.code == 0) << r.err;
    }
    // Escapes, and a byte that is no UTF-8 from a device whose code page the
    // PC has no converter for.
    Server raw(serve_args({"--codepage", "9999"}));
    RunResult r = list({"--json", "J:\\"}, {}, &raw);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "[\n{\"name\":\"SUB\",\"path\":\"J:\\\\SUB\",\"size\":0,\"time\":\"1998-03-05T14:07:00+00:00\","
              "\"attributes\":\"D\",\"attrib\":16,\"directory\":true},\n"
              "{\"name\":\"bad\\ufffd.TXT\",\"path\":\"J:\\\\bad\\ufffd.TXT\",\"size\":1,"
              "\"time\":\"1998-03-05T14:07:00+00:00\",\"attributes\":\"\",\"attrib\":0,\"directory\":false},\n"
              "{\"name\":\"q\\\"u\\u0001.TXT\",\"path\":\"J:\\\\q\\\"u\\u0001.TXT\",\"size\":2,"
              "\"time\":\"2001-12-31T23:59:00+00:00\",\"attributes\":\"\",\"attrib\":0,\"directory\":false}\n]\n");
}

TEST_F(TavlistTest, BareStyles) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"/B", "M:\\DOCS"}, DOCS_BARE},
        // With /S every name carries its directory; depth first, the empty
        // directory does not end its siblings.
        {{"/B", "/S", "M:\\DOCS"},
         "M:\\DOCS\\100%.TXT\nM:\\DOCS\\A.TXT\nM:\\DOCS\\AB.TXT\nM:\\DOCS\\CAF\xc3\xa9.TXT\nM:\\DOCS\\EMPTY\n"
         "M:\\DOCS\\NEW\nM:\\DOCS\\NOTES\nM:\\DOCS\\OLD\nM:\\DOCS\\RO.TXT\n"
         "M:\\DOCS\\NEW\\N.TXT\n"
         "M:\\DOCS\\OLD\\DEEP\nM:\\DOCS\\OLD\\X.TXT\nM:\\DOCS\\OLD\\DEEP\\Y.TXT\n"},
        // The pattern holds at every level.
        {{"/B", "/S", "M:\\DOCS\\*."},
         "M:\\DOCS\\EMPTY\nM:\\DOCS\\NEW\nM:\\DOCS\\NOTES\nM:\\DOCS\\OLD\nM:\\DOCS\\OLD\\DEEP\n"},
        // A drive alone is searched from its root.
        {{"/B", "/S", "M:*.TXT"},
         "M:\\README.TXT\nM:\\DOCS\\100%.TXT\nM:\\DOCS\\A.TXT\nM:\\DOCS\\AB.TXT\nM:\\DOCS\\CAF\xc3\xa9.TXT\n"
         "M:\\DOCS\\RO.TXT\nM:\\DOCS\\NEW\\N.TXT\nM:\\DOCS\\OLD\\X.TXT\nM:\\DOCS\\OLD\\DEEP\\Y.TXT\n"},
        // Bare wins over wide; each listing still ends with the wide list's empty line.
        {{"/B", "/W", "M:\\DOCS"}, std::string(DOCS_BARE) + "\n"},
        {{"/B", "/W", "/S", "M:\\DOCS\\OLD"},
         "M:\\DOCS\\OLD\\DEEP\nM:\\DOCS\\OLD\\X.TXT\n\nM:\\DOCS\\OLD\\DEEP\\Y.TXT\n\n"},
        // Shown subdirectories are descended under their lower-cased names,
        // hidden ones under their own.
        {{"/B", "/S", "/L", "M:\\DOCS\\OLD"},
         "M:\\DOCS\\OLD\\deep\nM:\\DOCS\\OLD\\x.txt\nM:\\DOCS\\OLD\\deep\\y.txt\n"},
        {{"/B", "/S", "/L", "/A:-d", "M:\\DOCS\\OLD"}, "M:\\DOCS\\OLD\\x.txt\nM:\\DOCS\\OLD\\DEEP\\y.txt\n"},
        // Options only from the environment may hold "/": accepted, no effect; so are N and R.
        {{"/N", "/R", "-b", "M:\\DOCS"}, DOCS_BARE},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"/!Q", "/!V"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = list(args);
        EXPECT_EQ(r.code, 0) << c.args.back();
        EXPECT_EQ(r.out, c.expected) << testing::PrintToString(c.args);
    }
}

TEST_F(TavlistTest, RecursionHeadingsAndSeparators) {
    const std::string old_section =
        "Directory of: M:\\DOCS\\OLD\\\n"
        "05-03-1998   14:07      <DIR>  DEEP\n"
        "05-03-1998   14:07          1  X.TXT\n"
        "       2 files\t       1 bytes used\n"
        "\n\n"
        "Directory of: M:\\DOCS\\OLD\\DEEP\\\n"
        "05-03-1998   14:07          2  Y.TXT\n"
        "       1 file \t       2 bytes used\n";
    // Progress off (tavlist's own /Q): every section gets its own heading line.
    RunResult r = list({"-q", "/!V", "/S", "M:\\DOCS\\OLD"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_space(r.out),
              "The volume label in drive M is TAV-M\nDirectory of M:\\DOCS\\OLD\\*.*\n\n" + old_section);

    // Progress on: the transient heading stays, ended by the owed line end.
    r = list({"/!V", "/S", "M:\\DOCS\\OLD"});
    EXPECT_EQ(without_space(r.out),
              "The volume label in drive M is TAV-M\nDirectory of M:\\DOCS\\OLD\\*.*\n\n"
              "05-03-1998   14:07      <DIR>  DEEP\n"
              "05-03-1998   14:07          1  X.TXT\n"
              "       2 files\t       1 bytes used\n"
              "\n"
              "Directory of: M:\\DOCS\\OLD\\DEEP         \r\n"
              "05-03-1998   14:07          2  Y.TXT\n"
              "       1 file \t       2 bytes used\n");
    EXPECT_NE(r.err.find("Reading file data (2)"), std::string::npos);

    // An empty directory prints nothing past its transient heading, and
    // leaves the line end it is owed to the next section.
    r = list({"/!Q", "/!V", "/S", "/A:d", "M:\\DOCS"});
    EXPECT_EQ(without_space(r.out), std::string(DOCS_HEAD) +
                                        "05-03-1998   14:07      <DIR>  EMPTY\n"
                                        "05-03-1998   14:07      <DIR>  NEW\n"
                                        "05-03-1998   14:07      <DIR>  OLD\n"
                                        "       3 files\t       0 bytes used\n"
                                        "\n\n"
                                        "Directory of: M:\\DOCS\\NEW\\\n"
                                        "       0 files\t       0 bytes used\n"
                                        "\n\n"
                                        "Directory of: M:\\DOCS\\OLD\\\n"
                                        "05-03-1998   14:07      <DIR>  DEEP\n"
                                        "       1 file \t       0 bytes used\n"
                                        "\n\n"
                                        "Directory of: M:\\DOCS\\OLD\\DEEP\\\n"
                                        "       0 files\t       0 bytes used\n");
}

TEST_F(TavlistTest, LongPathsAndLargeSumsStayWhole) {
    const std::string a(60, 'A'), b(60, 'B'), c(56, 'C');
    RunResult r = list({"/!Q", "/!V", "/B", "/S", "D:\\"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "D:\\" + a + "\nD:\\" + a + "\\" + b + "\nD:\\" + a + "\\" + b + "\\" + c + ".TXT\n");

    r = list({"/!Q", "/!V", "B:\\"});
    EXPECT_EQ(without_space(r.out),
              "The volume label in drive B is TAV-B\nDirectory of B:\\*.*\n\nDirectory of: B:\\\n"
              "05-03-1998   14:07   2147483647  BIG1\n"
              "05-03-1998   14:07   2147483647  BIG2\n"
              "       2 files\t4294967294 bytes used\n");
}

TEST_F(TavlistTest, LowerCaseInEveryStyle) {
    RunResult r = list({"/!Q", "/!V", "/L", "M:\\DOCS\\*.TXT"});
    EXPECT_EQ(without_space(r.out),
              "The volume label in drive M is TAV-M\nDirectory of M:\\DOCS\\*.TXT\n\nDirectory of: M:\\DOCS\\\n"
              "05-03-1998   14:07          7  100%.txt\n"
              "31-12-2001   23:59         10  a.txt\n"
              "05-03-1998   14:07         20  ab.txt\n"
              "05-03-1998   14:07          3  caf\xc3\xa9.txt\n"
              "05-03-1998   14:07          4  ro.txt\n"
              "       5 files\t      44 bytes used\n");
    r = list({"/!Q", "/!V", "/L", "/W", "/A:d", "M:\\DOCS"});
    // Widest 7: 6 columns of 12.
    EXPECT_NE(r.out.find("[empty]     [new]       [old]       " + std::string(36, ' ') + "\n"), std::string::npos)
        << r.out;
}

TEST_F(TavlistTest, SortKeysAcceptedAndRejected) {
    struct Case {
        const char *option;
        const char *expected;
    };
    const Case accepted[] = {
        {"/O:g", "EMPTY\nNEW\nOLD\n100%.TXT\nA.TXT\nAB.TXT\nCAF\xc3\xa9.TXT\nNOTES\nRO.TXT\n"},
        {"/Og", "EMPTY\nNEW\nOLD\n100%.TXT\nA.TXT\nAB.TXT\nCAF\xc3\xa9.TXT\nNOTES\nRO.TXT\n"},
        {"/O:-n", "RO.TXT\nOLD\nNOTES\nNEW\nEMPTY\nCAF\xc3\xa9.TXT\nAB.TXT\nA.TXT\n100%.TXT\n"},
        {"/O:s", "EMPTY\nNEW\nOLD\nCAF\xc3\xa9.TXT\nRO.TXT\nNOTES\n100%.TXT\nA.TXT\nAB.TXT\n"},
    };
    for (const Case &c : accepted) {
        RunResult r = list({"/!Q", "/!V", "/B", c.option, "M:\\DOCS"});
        EXPECT_EQ(r.code, 0) << c.option;
        EXPECT_EQ(r.out, c.expected) << c.option;
    }
    for (const char *option : {"/O:x", "/O:-", "/O:n-", "-o:gq"}) {
        RunResult r = list({"/!Q", "M:\\DOCS", option});
        EXPECT_EQ(r.code, 1) << option;
        EXPECT_EQ(r.out, "") << option;   // before the banner
        EXPECT_EQ(r.err, "ERROR: invalid argument to /O option; ex: /O:g") << option;
    }
}

TEST_F(TavlistTest, AttributeFilterAcceptedAndRejected) {
    // Flags live in the emulator, so this test has a server of its own.
    Server own(serve_args());
    for (const char *change : {"+h", "+s"}) {
        RunResult r = tavtest::run({tavtest::bin("tavflags"), "M:\\DOCS\\AB.TXT", change}, env({{"TAVDEV", own.port}}));
        ASSERT_EQ(r.code, 0) << r.err;
    }
    for (auto [name, change] : {std::pair{"M:\\DOCS\\NOTES", "+h"}, std::pair{"M:\\DOCS\\RO.TXT", "+a"}}) {
        RunResult r = tavtest::run({tavtest::bin("tavflags"), name, change}, env({{"TAVDEV", own.port}}));
        ASSERT_EQ(r.code, 0) << r.err;
    }
    struct Case {
        std::vector<std::string> options;
        const char *expected;
    };
    const Case accepted[] = {
        {{"/A:-d"}, "100%.TXT\nA.TXT\nAB.TXT\nCAF\xc3\xa9.TXT\nNOTES\nRO.TXT\n"},
        {{"/A:d"}, "EMPTY\nNEW\nOLD\n"},
        {{"/Ad"}, "EMPTY\nNEW\nOLD\n"},
        {{"/A:hs"}, "AB.TXT\n"},
        {{"/A:h"}, "AB.TXT\nNOTES\n"},
        {{"/A:h-s"}, "NOTES\n"},
        {{"/A:r-h"}, "RO.TXT\n"},
        {{"/A:A"}, "RO.TXT\n"},
        {{"/A:-h-d"}, "100%.TXT\nA.TXT\nCAF\xc3\xa9.TXT\nRO.TXT\n"},
        {{"/A:"}, DOCS_BARE},
        {{"/A:d", "/A:-d-h"}, "100%.TXT\nA.TXT\nCAF\xc3\xa9.TXT\nRO.TXT\n"},   // the later filter replaces
    };
    for (const Case &c : accepted) {
        std::vector<std::string> args{"/!Q", "/!V", "/B"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("M:\\DOCS");
        RunResult r = list(args, {}, &own);
        EXPECT_EQ(r.code, 0) << c.options.back();
        EXPECT_EQ(r.out, c.expected) << c.options.back();
    }
    // All filtered out: the summary still stands, with "files".
    RunResult r = list({"/!Q", "/!V", "/A:rh", "M:\\DOCS"}, {}, &own);
    EXPECT_EQ(without_space(r.out), std::string(DOCS_HEAD) + "       0 files\t       0 bytes used\n");

    for (const char *option : {"/A:x", "/A:r-", "/A:-", "-a:dz"}) {
        r = list({"/!Q", option, "M:\\DOCS"}, {}, &own);
        EXPECT_EQ(r.code, 1) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_EQ(r.err, "ERROR: invalid argument to /A option; ex: /A:a-r") << option;
    }
}

TEST_F(TavlistTest, EnvironmentOptionsMergeDircmdFirst) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
        const char *expected;
    };
    const Case cases[] = {
        // Scanned in the order DIRCMD, TAVOPT, command line: the last filter wins.
        {{{"DIRCMD", "/A:d"}, {"TAVOPT", "/A:-d /!V"}},
         {"M:\\DOCS"},
         "100%.TXT\nA.TXT\nAB.TXT\nCAF\xc3\xa9.TXT\nNOTES\nRO.TXT\n"},
        {{{"DIRCMD", "/A:-d"}, {"TAVOPT", "/!V"}}, {"/A:d", "M:\\DOCS"}, "EMPTY\nNEW\nOLD\n"},
        // A later sort order replaces the one from DIRCMD.
        {{{"DIRCMD", "/O:-n"}, {"TAVOPT", "/!V"}},
         {"/O:g", "M:\\DOCS"},
         "EMPTY\nNEW\nOLD\n100%.TXT\nA.TXT\nAB.TXT\nCAF\xc3\xa9.TXT\nNOTES\nRO.TXT\n"},
        // A path in DIRCMD counts as the plain argument.
        {{{"DIRCMD", "\"M:\\DOCS\\OLD\" /!V"}}, {}, "DEEP\nX.TXT\n"},
    };
    for (const Case &c : cases) {
        RunOptions opts = env(c.env);
        std::vector<std::string> args{"/!Q", "/B"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = list(args, opts);
        EXPECT_EQ(r.code, 0) << c.env[0].second;
        EXPECT_EQ(r.out, c.expected) << c.env[0].second;
    }
    RunResult r = list({"/!Q", "/!V", "M:\\DOCS"}, env({{"DIRCMD", "M:\\"}}));
    EXPECT_EQ(r.code, 5);
}

TEST_F(TavlistTest, PlainArgumentCount) {
    const std::string banner = "TAVLIST v0.30 build 114 (Rev:1.14). Copyright (C) 2026 the tavwire developers\n";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"/!Q"}, std::vector<std::string>{"/!Q", "M:\\DOCS", "M:\\"}}) {
        RunResult r = list(args);
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.out, banner);   // after the banner
        EXPECT_EQ(r.err, "commandline error: 1 argument expected; the name of the directory to list\n");
    }
    // The longest argument the device's name field holds is still tried.
    RunResult r = list({"/!Q", "/!V", "M:\\" + std::string(124, 'X')});
    EXPECT_NE(r.code, 5);
    EXPECT_EQ(r.err.find("commandline error"), std::string::npos) << r.err;
    r = list({"/!Q", "/!V", "M:\\" + std::string(125, 'X')});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "commandline error: the name to list is longer than 127 characters\n");
}

TEST_F(TavlistTest, PagerWaitsAfterEvery23Lines) {
    std::string names;
    for (int i = 24; i <= 30; ++i) names += "F" + std::to_string(i) + "\n";
    const std::string prompt = "Press ENTER to continue . . .\r                              \r";
    const std::string bare =
        "F01\nF02\nF03\nF04\nF05\nF06\nF07\nF08\nF09\nF10\nF11\nF12\n"
        "F13\nF14\nF15\nF16\nF17\nF18\nF19\nF20\nF21\nF22\nF23\n" +
        prompt + names + "SUB\n";
    // ENTER, several ENTERs, and end of input at once all go on the same way.
    for (const char *input : {"\n", "\n\n\n", ""}) {
        RunOptions opts;
        opts.input = input;
        RunResult r = list({"/!Q", "/!V", "/B", "/P", "P:\\"}, opts);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, bare) << "input of " << strlen(input);
    }
    // DIRCMD /W/P with /B: bare and paged, the wide list's empty line last.
    RunOptions opts;
    opts.env = {{"DIRCMD", "/W/P"}};
    opts.input = "\n";
    RunResult r = list({"/!Q", "/!V", "/B", "P:\\"}, opts);
    EXPECT_EQ(r.out, bare + "\n");

    // Headers, the owed line end and the section heading count as lines.
    opts.env.clear();
    r = list({"/!Q", "/!V", "/P", "P:\\"}, opts);
    std::string expected = "The volume label in drive P is TAV-P\nDirectory of P:\\*.*\n\nDirectory of: P:\\\n";
    for (int i = 1; i <= 30; ++i) {
        if (i == 20) expected += prompt;
        expected += "05-03-1998   14:07          0  F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
    }
    expected += "05-03-1998   14:07      <DIR>  SUB\n      31 files\t       0 bytes used\n";
    EXPECT_EQ(without_space(r.out), expected);
}

TEST_F(TavlistTest, InterruptStopsTheDescentAfterTheCurrentDirectory) {
    // The pager holds the run inside the top directory while the interrupt comes.
    RunOptions opts;
    opts.input = "\n";
    opts.env = {{"TAVDEV", server->port}};
    tavtest::Child child = tavtest::spawn({tavtest::bin("tavlist"), "/!Q", "/!V", "/B", "/S", "/P", "P:\\"}, opts);
    std::string seen;
    while (seen.find("Press ENTER") == std::string::npos) {
        pollfd p{child.out_fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 10000), 0) << seen;
        char buf[512];
        ssize_t got = read(child.out_fd, buf, sizeof buf);
        ASSERT_GT(got, 0) << seen;
        seen.append(buf, static_cast<size_t>(got));
    }
    kill(child.pid, SIGINT);
    RunResult r = tavtest::wait(child);
    // An interrupted listing is not a complete one.
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("SYS61444: Interrupted system call"), std::string::npos) << r.err;
    const std::string out = seen + r.out;
    EXPECT_NE(out.find("P:\\F30\nP:\\SUB\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("P:\\SUB\\S.TXT"), std::string::npos) << out;

    // Without the interrupt the subdirectory is listed.
    RunResult whole = list({"/!Q", "/!V", "/B", "/S", "P:\\"});
    EXPECT_NE(whole.out.find("P:\\SUB\\S.TXT\n"), std::string::npos) << whole.out;
}

TEST_F(TavlistTest, RefusedListingIsReported) {
    Server own(serve_args({"--fault", "9=err:-33"}));
    RunResult r = list({"/!Q", "/!V", "M:\\DOCS"}, {}, &own);
    EXPECT_EQ(r.code, 155);
    // Headers, no summary, the report, then the space lines.
    EXPECT_EQ(without_space(r.out), "The volume label in drive M is TAV-M\nDirectory of M:\\DOCS\\*.*\n\n");
    EXPECT_NE(r.err.find("ERROR: File not found           \n"), std::string::npos) << r.err;

    // An empty directory is "file not found" to the library.
    r = list({"/!Q", "/!V", "M:\\DOCS\\EMPTY"});
    EXPECT_EQ(r.code, 55);
}

TEST_F(TavlistTest, FailingSubdirectoryDuringDescent) {
    // Listings: DOCS, EMPTY, NEW, OLD, DEEP. NEW is the third.
    const std::string docs =
        "M:\\DOCS\\100%.TXT\nM:\\DOCS\\A.TXT\nM:\\DOCS\\AB.TXT\nM:\\DOCS\\CAF\xc3\xa9.TXT\nM:\\DOCS\\EMPTY\n"
        "M:\\DOCS\\NEW\nM:\\DOCS\\NOTES\nM:\\DOCS\\OLD\nM:\\DOCS\\RO.TXT\n";
    struct Case {
        const char *fault, *rest;
    };
    const Case cases[] = {
        // A device error lets the siblings go on.
        {"9=err:-42,after=2,count=1", "M:\\DOCS\\OLD\\DEEP\nM:\\DOCS\\OLD\\X.TXT\nM:\\DOCS\\OLD\\DEEP\\Y.TXT\n"},
        // A link failure ends them.
        {"9=nak,after=2,count=1", ""},
    };
    for (const Case &c : cases) {
        Server own(serve_args({"--fault", c.fault}));
        RunResult r = list({"/!Q", "/!V", "/B", "/S", "M:\\DOCS"}, {}, &own);
        EXPECT_EQ(r.code, 0) << c.fault;
        EXPECT_EQ(r.out, docs + c.rest) << c.fault;
        EXPECT_EQ(r.err, "") << c.fault;   // no report
    }
}

TEST_F(TavlistTest, DriveStatusAndSizeUnit) {
    struct Case {
        const char *unit, *word;
    };
    const Case cases[] = {{"0", "bytes"}, {"1", "kB"}, {"2", "MB"}, {"3", "TB"}};
    for (const Case &c : cases) {
        Server own(serve_args({"--fault", "12=err:-42", "--size-unit", c.unit}));
        RunResult r = list({"/!Q", "/!V", "M:\\README.TXT"}, {}, &own);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, std::string("The volume label in drive M is Unknown\n"
                                     "Directory of M:\\README.TXT\n\n"
                                     "Directory of: M:\\\n"
                                     "05-03-1998   14:07       1234  README.TXT\n"
                                     "       1 file \t    1234 bytes used\n"
                                     "\t\t      -1 ") +
                             c.word + " free\n\t\t      -1 " + c.word + " total space\n")
            << c.unit;
    }
    Server unlabelled(serve_args({"--label", "M="}));
    RunResult r = list({"/!Q", "/!V", "/A:d", "M:\\"}, {}, &unlabelled);
    EXPECT_EQ(without_space(r.out),
              "The volume in drive M has no (known) label\nDirectory of M:\\*.*\n\nDirectory of: M:\\\n"
              "05-03-1998   14:07      <DIR>  DOCS\n"
              "       1 file \t       0 bytes used\n");
}

// A drive the device does not have: the report, then a note naming it, into
// a pipe too, and no space lines (the -1 of an unknown size is no size). A
// normal run asks the device nothing more than before, and the note costs a
// request only where the run asked nothing of the drive itself (/B).
TEST_F(TavlistTest, MissingDriveNamedWithoutSpaceLines) {
    using namespace tavtest::command;
    const std::string report = "retrieving error...        \rERROR: Directory not found           \n";
    const std::string note = tavtest::bin("tavlist") + ": no drive X: on the device\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;   // out without the space lines when `space`
        bool space;
        std::vector<int> commands;
    };
    // Without /B a line end owed to the listing's heading comes before the report.
    const Case cases[] = {
        {{"X:\\"},
         156,
         "The volume label in drive X is Unknown\nDirectory of X:\\*.*\n\n",
         "\n" + report + note,
         false,
         {kReset, kOpenLink, kSpeed, kQuery, kDriveStatus, kList, kErrorText, kCloseLink}},
        {{"/B", "x:\\DOCS\\"},
         156,
         "",
         report + note,
         false,
         {kReset, kOpenLink, kSpeed, kQuery, kList, kErrorText, kDrives, kCloseLink}},
        // A missing folder on a drive the device has is no missing drive.
        {{"M:\\NONE\\"},
         156,
         "The volume label in drive M is TAV-M\nDirectory of M:\\NONE\\*.*\n\n",
         "\n" + report,
         true,
         {kReset, kOpenLink, kSpeed, kQuery, kDriveStatus, kList, kErrorText, kCloseLink}},
        {{"/B", "M:\\NONE\\"},
         156,
         "",
         report,
         false,
         {kReset, kOpenLink, kSpeed, kQuery, kList, kErrorText, kDrives, kCloseLink}},
        {{"M:\\"},
         0,
         "The volume label in drive M is TAV-M\nDirectory of M:\\*.*\n\nDirectory of: M:\\\n"
         "05-03-1998   14:07       1234  README.TXT\n       1 file \t    1234 bytes used\n",
         "",
         true,
         {kReset, kOpenLink, kSpeed, kQuery, kDriveStatus, kList, kCloseLink}},
        {{"/B", "M:\\"}, 0, "README.TXT\n", "", false, {kReset, kOpenLink, kSpeed, kQuery, kList, kCloseLink}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        tavtest::TempDir logs;
        const std::string log = logs.path + "/requests";
        Server own(serve_args({"--verbose"}), log);
        std::vector<std::string> args{"/!Q", "/!V", "/A:-d"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = list(args, {}, &own);
        own.stop();
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(c.space ? without_space(r.out) : r.out, c.out);
        EXPECT_EQ(r.out.find("-1 "), std::string::npos);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(tavtest::logged_commands(onedev::read_file(log)), c.commands);
    }
}

TEST_F(TavlistTest, LinkFailureListsNothing) {
    RunResult r =
        tavtest::run({tavtest::bin("tavlist"), "/!Q", "/!V", "M:\\"}, env({{"TAVDEV", tree->path + "/no-such-port"}}));
    EXPECT_EQ(r.code, 55);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ERROR opening the comport/comlink: SYS0002\n"), std::string::npos) << r.err;
}

}   // namespace
