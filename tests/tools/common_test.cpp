// What the six single-operation programs share: usage texts, option errors,
// link failures, the common option and the break handler.
#include <signal.h>

#include <algorithm>
#include <functional>

#include "one_device.h"

using namespace onedev;

namespace {

// One row per program under test. The Common tests run once for each row, and OneRequest looks
// rows up by name to get the banner text. Rows are filled by position, so a new field must be
// added at the same place in every row.
struct Program {
    const char *name;
    const char *version;
    const char *usage;
    // Option words are not names: {"/!Q", "M:\\A.TXT"} is one name to tavmove, which wants two. A
    // list that ends in "/!V" is also expected to print no banner.
    std::vector<std::vector<std::string>> bad_counts;   // wrong argument lists
    std::vector<std::string> ok_args;                   // a run that succeeds on the fixture
    // Compared for equality in MissingPortIsReportedWithTheLinkContext, so false demands that
    // "Closing link" is absent.
    bool unlinks_after_failed_link;
    // Goes into the emulator's fault option in decimal, so 22 for tavmove becomes "22=silent".
    int command;                    // command code of the request it makes
    // Appended after ok_args. It is empty where ok_args already cause the request; tavflags needs
    // "+h", since its ok_args name only a file and change nothing.
    std::string fault_args_extra;   // change argument for that request
    const char *progress;           // progress text of that request
    // Also selects the output check in InterruptDoesNotEndTheRun: 4 expects the time-out error on
    // standard error, any other value expects the file listing on standard output.
    int exit_after_silent_request;
};

const Program programs[] = {
    {"tavmove",
     "TAVMOVE v0.30 build 109 (Rev:1.7)",
     "2 arguments expected: source name and new name\n",
     {{}, {"M:\\A.TXT"}, {"M:\\A.TXT", "M:\\B.TXT", "M:\\C.TXT"}, {"/!Q", "M:\\A.TXT"}},
     {"M:\\A.TXT", "M:\\B.TXT"},
     false,
     22,
     "",
     "Renaming",
     4},
    {"taverase",
     "TAVERASE v0.30 build 109 (Rev:1.7)",
     "1 argument expected: the name of the file to delete\n",
     {{}, {"/f"}},
     {"M:\\A.TXT"},
     false,
     21,
     "",
     "Deleting",
     4},
    {"tavmkdir",
     "TAVMKDIR v0.30 build 110 (Rev:1.7)",
     "1 argument expected: the directory to create\n",
     {{}, {"M:\\N", "M:\\O"}, {"/!Q"}},
     {"M:\\N"},
     false,
     10,
     "",
     "Creating directory",
     4},
    {"tavrmdir",
     "TAVRMDIR v0.30 build 110 (Rev:1.7)",
     "1 argument expected\n",
     {{}, {"M:\\D", "M:\\E"}, {"M:\\D", "M:\\E", "/!V"}},
     {"M:\\D"},
     false,
     11,
     "",
     "Removing directory",
     4},
    {"tavdup",
     "TAVDUP v0.30 build 104 (Rev:1.1)",
     "2 arguments expected: source name and new name\n",
     {{"M:\\A.TXT"}, {"M:\\A.TXT", "M:\\B.TXT", "M:\\C.TXT"}, {"-!Q", "M:\\A.TXT"}},
     {"M:\\A.TXT", "M:\\C.TXT"},
     false,
     23,
     "",
     "Copying",
     4},
    // tavflags takes one argument or more. A change request that times out
    // is not reported and does not decide the exit code.
    {"tavflags",
     "TAVFLAGS v0.30 build 110 (Rev:1.9)",
     "error minimum of 1 argument expected: name of file to view attributes of",
     {{}, {"/!Q"}},
     {"M:\\A.TXT"},
     true,
     13,
     "+h",
     "Setting attributes",
     0},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Program.
// Without it, parameters would be printed as raw bytes.
void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

class Common : public testing::TestWithParam<Program> {
protected:
    // M:\A.TXT is a file, M:\D an empty directory.
    static void fill(const Device &dev) {
        write_file(dev.m + "/A.TXT", "hello\n");
        mkdir((dev.m + "/D").c_str(), 0755);
    }
    // Puts the program's path in front of the arguments. ScannerErrorsEndTheRunBeforeTheBanner
    // relies on this, because the expected messages begin with that same path.
    static std::vector<std::string> argv(const std::vector<std::string> &args) {
        std::vector<std::string> v{tavtest::bin(GetParam().name)};
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }
    static tavtest::RunOptions env(const Env &e) {
        tavtest::RunOptions o;
        o.env = e;
        return o;
    }
};

// The path cannot be opened, so a run that gets as far as the link ends with 55. That sets it
// apart from a usage error (5) and an option error (1).
const char *kNoPort = "/nonexistent/tty";

TEST_P(Common, WrongCountGivesUsageWithoutLinking) {
    const Program &p = GetParam();
    for (const auto &args : p.bad_counts) {
        SCOPED_TRACE(testing::PrintToString(args));
        // A link attempt on this port would end with 55.
        auto r = tavtest::run(argv(args), env({{"TAVDEV", kNoPort}}));
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.err, p.usage);
        // The empty test must come first, as back() on an empty vector is undefined. With "/!V"
        // the whole output must be empty; otherwise the banner is taken off and nothing may follow
        // it.
        if (!args.empty() && args.back() == "/!V") EXPECT_EQ(r.out, "");
        else EXPECT_EQ(after_banner(r.out, p.version), "");
    }
}

TEST_P(Common, ScannerErrorsEndTheRunBeforeTheBanner) {
    const Program &p = GetParam();
    const std::string path = tavtest::bin(p.name);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first case also fixes the order of the checks: for tavmove, "/x" with one name is a
    // wrong count too, yet the option error with code 1 must win over the usage text with code 5.
    // In the second case "/!" comes last, so no letter follows it.
    const Case cases[] = {
        {{"/x", "M:\\A.TXT"}, path + ": invalid option `/x'\n"},
        {{"M:\\A.TXT", "/!"}, path + ": no argument for `/!' option\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        auto r = tavtest::run(argv(c.args), env({{"TAVDEV", kNoPort}}));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_P(Common, MissingPortIsReportedWithTheLinkContext) {
    const Program &p = GetParam();
    auto r = tavtest::run(argv(p.ok_args), env({{"TAVDEV", kNoPort}}));
    EXPECT_EQ(r.code, 55);
    // Searched for rather than compared whole, because progress text may stand around the message
    // on standard error.
    EXPECT_NE(r.err.find("ERROR opening the comport/comlink: SYS0002\n"), std::string::npos) << r.err;
    EXPECT_EQ(after_banner(r.out, p.version), "");
    // Only tavflags unlinks after a failed link, which shows "Closing link".
    EXPECT_EQ(r.err.find("Closing link") != std::string::npos, p.unlinks_after_failed_link) << r.err;
}

TEST_P(Common, PortHeldByAnotherProcessGivesExitTwo) {
    const Program &p = GetParam();
    // Command 21 is the delete request, so only the holder's request goes unanswered, unless the
    // program under test is taverase itself.
    Device dev({"--fault", "21=silent"});
    fill(dev);
    write_file(dev.m + "/HOLD.TXT", "x");
    // The holder waits for a delete that is never answered.
    tavtest::Child holder = dev.spawn("taverase", {"M:\\HOLD.TXT"}, {{"TAVTIMEOUT", "3000"}});
    // The "Deleting" text shows that the holder already has the port. Starting the second program
    // earlier would be a race for it.
    ASSERT_TRUE(wait_for_stderr(holder, "Deleting"));
    auto r = dev.run(p.name, p.ok_args);
    // The holder is ended and reaped before the checks, so a failed expectation cannot leave it
    // running on the port.
    kill(holder.pid, SIGKILL);
    tavtest::wait(holder);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("ERROR: port is in use by another program           \n"), std::string::npos) << r.err;
    // A tavmove or taverase that got through despite the held port would have removed this file.
    EXPECT_TRUE(exists(dev.m + "/A.TXT"));
}

TEST_P(Common, CommonOptionSilencesProgressAndBanner) {
    const Program &p = GetParam();
    Device dev;
    fill(dev);
    // This run proves that the text is there without an option. It also uses up the fixture:
    // tavmove has now renamed A.TXT, so its later runs are refused. The loop therefore checks only
    // link texts and banner, not exit codes.
    auto shown = dev.run(p.name, p.ok_args);
    EXPECT_NE(shown.err.find("Opening link"), std::string::npos) << shown.err;

    // Option words never count among the names.
    for (const char *option : {"/!Q", "/!V"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args = p.ok_args;
        args.insert(args.begin(), option);
        auto r = dev.run(p.name, args);
        bool quiet = std::string(option) == "/!Q";
        // Each comparison checks both directions. "/!Q" must hide the link texts and keep the
        // banner; "/!V" must keep the link texts and hide the banner.
        EXPECT_EQ(r.err.find("Opening link") == std::string::npos, quiet) << r.err;
        EXPECT_EQ(r.err.find("Closing link") == std::string::npos, quiet) << r.err;
        EXPECT_EQ(r.out.find(p.version) == std::string::npos, !quiet) << r.out;
    }
}

TEST_P(Common, InterruptDoesNotEndTheRun) {
    const Program &p = GetParam();
    Device dev({"--fault", std::to_string(p.command) + "=silent"});
    fill(dev);
    std::vector<std::string> args = p.ok_args;
    if (!p.fault_args_extra.empty()) args.push_back(p.fault_args_extra);
    tavtest::Child child = dev.spawn(p.name, args, {{"TAVTIMEOUT", "150"}});
    // The signals must arrive while the request is pending. Sent sooner, they could hit the
    // program before its handler is in place.
    ASSERT_TRUE(wait_for_stderr(child, p.progress));
    // By default either signal would kill the process. The exit code checked below shows that the
    // run went on to its normal end after the time-out.
    kill(child.pid, SIGINT);
    kill(child.pid, SIGQUIT);
    auto r = tavtest::wait(child);
    EXPECT_EQ(r.code, p.exit_after_silent_request);
    if (p.exit_after_silent_request == 4)
        EXPECT_NE(r.err.find("ERROR: Time-out; remote did not respond"), std::string::npos) << r.err;
    else EXPECT_NE(r.out.find("\tM:\\A.TXT"), std::string::npos) << r.out;
}

// The one-request programs: what a success prints and does, and how a
// refusal of the device ends the run.
TEST(OneRequest, DoesItsJobOrReportsTheRefusal) {
    struct Case {
        const char *program;
        std::vector<std::string> args;
        std::vector<std::string> server;   // emulator options
        int code;
        std::string out;   // after the banner
        std::string err;   // part of standard error
        // May be nullptr where the exit code and messages say enough.
        std::function<void(const Device &)> check;
    };
    // A refusal comes either from the fixture, as with the non-empty M:\FULL giving 177, or from
    // an injected fault: "21=err:-39" answers the delete request with -39, which must end in exit
    // code 158 and leave the file in place.
    const Case cases[] = {
        {"tavmove",
         {"M:\\A.TXT", "M:\\B.TXT"},
         {},
         0,
         "\t1 file renamed\n",
         "Renaming",
         [](const Device &d) {
             EXPECT_FALSE(exists(d.m + "/A.TXT"));
             EXPECT_EQ(read_file(d.m + "/B.TXT"), "hello\n");
         }},
        {"tavmove",
         {"--", "M:\\A.TXT", "M:\\B.TXT"},
         {},
         0,
         "\t1 file renamed\n",
         "Renaming",
         [](const Device &d) { EXPECT_TRUE(exists(d.m + "/B.TXT")); }},
        {"tavmove",
         {"M:\\NONE.TXT", "M:\\B.TXT"},
         {},
         155,
         "",
         "ERROR: File not found           \n",
         [](const Device &d) { EXPECT_FALSE(exists(d.m + "/B.TXT")); }},
        {"tavdup",
         {"M:\\A.TXT", "M:\\B.TXT"},
         {},
         0,
         "\t1 file copied\n",
         "Copying",
         [](const Device &d) {
             EXPECT_EQ(read_file(d.m + "/A.TXT"), "hello\n");
             EXPECT_EQ(read_file(d.m + "/B.TXT"), "hello\n");
         }},
        {"tavdup",
         {"M:\\NONE.TXT", "M:\\B.TXT"},
         {},
         155,
         "",
         "ERROR: File not found           \n",
         [](const Device &d) { EXPECT_FALSE(exists(d.m + "/B.TXT")); }},
        {"tavmkdir",
         {"M:\\NEW"},
         {},
         0,
         "\t1 directory created\n",
         "Creating directory",
         [](const Device &d) { EXPECT_TRUE(is_dir(d.m + "/NEW")); }},
        // The device's -32 has no exit code of its own.
        {"tavmkdir", {"M:\\D"}, {}, 3, "", "ERROR: Name exists already", nullptr},
        {"tavrmdir",
         {"M:\\D"},
         {},
         0,
         "\t1 directory removed\n",
         "Removing directory",
         [](const Device &d) { EXPECT_FALSE(exists(d.m + "/D")); }},
        {"tavrmdir",
         {"M:\\FULL"},
         {},
         177,
         "",
         "ERROR: Directory not empty",
         [](const Device &d) { EXPECT_TRUE(exists(d.m + "/FULL/A.TXT")); }},
        {"tavrmdir", {"M:\\NONE"}, {"--fault", "11=err:-42"}, 156, "", "ERROR: Directory not found", nullptr},
        {"taverase",
         {"M:\\A.TXT"},
         {},
         0,
         "",
         "Deleting",
         [](const Device &d) { EXPECT_FALSE(exists(d.m + "/A.TXT")); }},
        {"taverase",
         {"M:\\A.TXT"},
         {"--fault", "21=err:-39"},
         158,
         "",
         "ERROR: Access denied",
         [](const Device &d) { EXPECT_TRUE(exists(d.m + "/A.TXT")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(c.args));
        // A new device for each case keeps one case's renames and deletions from reaching the
        // next.
        Device dev(c.server);
        write_file(dev.m + "/A.TXT", "hello\n");
        mkdir((dev.m + "/D").c_str(), 0755);
        mkdir((dev.m + "/FULL").c_str(), 0755);
        write_file(dev.m + "/FULL/A.TXT", "x");
        auto r = dev.run(c.program, c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        // The result is dereferenced without a check for the end, so each case must name a program
        // that has a row in the table. Wrapping the name in std::string compares the text and not
        // the pointers.
        const Program &p = *std::find_if(std::begin(programs), std::end(programs),
                                         [&](const Program &q) { return c.program == std::string(q.name); });
        EXPECT_EQ(after_banner(r.out, p.version), c.out);
        // The err text is only a part of standard error, while the output after the banner must
        // match exactly.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The link is closed after a failed request as well.
        EXPECT_NE(r.err.find("Closing link"), std::string::npos) << r.err;
        if (c.check) c.check(dev);
    }
}

// The generator makes the program name the test suffix, as in
// Programs/Common.InterruptDoesNotEndTheRun/tavmove. googletest accepts only unique names of
// letters, digits and underscores here, which limits what a row's name can be.
INSTANTIATE_TEST_SUITE_P(Programs, Common, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<Program> &info) { return std::string(info.param.name); });

}   // namespace
