// The command line as people meet it, in all nine programs: help and
// version, options from TAVOPT, the lines added for a person when a stream is
// a terminal (hints, throttled progress, escaped names) and their absence
// into a pipe.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "one_device.h"

using namespace onedev;

namespace {

struct Program {
    const char *name;
    const char *version;
    std::vector<std::string> args;   // a run that succeeds on the fixture (cwd: the PC folder)
};

// M:\A.TXT, M:\D (empty) on the device; a.txt in the PC folder.
const Program kPrograms[] = {
    {"tavlist", "TAVLIST v0.30 build 114 (Rev:1.14)", {"M:\\"}},
    {"tavput", "TAVPUT v0.30 build 110 (Rev:1.9)", {"a.txt", "M:\\"}},
    {"tavget", "TAVGET v0.30 build 111 (Rev:1.10)", {"M:\\A.TXT", "copy.txt"}},
    {"tavdup", "TAVDUP v0.30 build 104 (Rev:1.1)", {"M:\\A.TXT", "M:\\B.TXT"}},
    {"tavflags", "TAVFLAGS v0.30 build 110 (Rev:1.9)", {"M:\\A.TXT"}},
    {"tavmove", "TAVMOVE v0.30 build 109 (Rev:1.7)", {"M:\\A.TXT", "M:\\C.TXT"}},
    {"taverase", "TAVERASE v0.30 build 109 (Rev:1.7)", {"M:\\A.TXT"}},
    {"tavmkdir", "TAVMKDIR v0.30 build 110 (Rev:1.7)", {"M:\\N"}},
    {"tavrmdir", "TAVRMDIR v0.30 build 110 (Rev:1.7)", {"M:\\D"}},
};

std::vector<std::string> command(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> v{tavtest::bin(program)};
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

// Whatever has arrived on the pseudo-terminal's other side.
std::string arrived(const tavtest::Pty &pty) {
    std::string got;
    char buf[256];
    pollfd p{pty.master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(pty.master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

const std::string kWipe = "\r" + std::string(79, ' ') + "\r";

// What a terminal got, each wipe of the status line (a carriage return,
// blanks, a carriage return) left out but for its last carriage return.
std::string without_wipes(std::string text) {
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        const size_t blanks = text.find_first_not_of(' ', at + 1);
        if (blanks != std::string::npos && blanks > at + 1 && text[blanks] == '\r') text.erase(at, blanks - at);
    }
    for (size_t at = text.find("\r\r"); at != std::string::npos; at = text.find("\r\r", at)) text.erase(at, 1);
    return text;
}

TEST(Help, AnsweredBeforeAnythingElseInEveryProgram) {
    // A port whose other side records every byte: help and version send none.
    tavtest::Pty line;
    tavtest::RunOptions opts;
    opts.env = {{"TAVDEV", line.path}, {"TAVOPT", "/!Z /x"}};
    std::vector<std::pair<std::string, std::string>> programs;
    for (const Program &p : kPrograms) programs.push_back({p.name, p.version});
    programs.push_back({"tavinfo", "tavinfo version 0.30"});
    programs.push_back({"tavserve", "tavserve 0.30"});
    for (const auto &[name, version] : programs) {
        const std::string page = TAV_SOURCE_DIR "/doc/man/" + name + ".1";
        if (name != "tavserve") {
            std::string man = read_file(page);
            EXPECT_NE(man.find(".BR \\-\\-help \", \" \\-h \", \" /?"), std::string::npos) << page;
            EXPECT_NE(man.find(".B \\-\\-version"), std::string::npos) << page;
        }
        // The help word wins over a bad option before it and over TAVOPT.
        const std::vector<std::vector<std::string>> asks = {
            {"--help"}, {"-h"}, {"/?"}, {"--version"}, {"/x", "M:\\", "--help"}, {"--bogus", "--version"}};
        for (const auto &ask : asks) {
            SCOPED_TRACE(name + " " + testing::PrintToString(ask));
            auto r = tavtest::run(command(name, ask), opts);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.err, "");
            if (ask.back() == "--version") {
                EXPECT_EQ(r.out, version + "\n");
            } else {
                EXPECT_EQ(r.out.rfind("Usage: " + name + " ", 0), 0u) << r.out;
                if (name != "tavserve") {
                    EXPECT_NE(r.out.find("man " + name + "\n"), std::string::npos) << r.out;
                }
            }
        }
    }
    EXPECT_EQ(arrived(line), "");
    // The copy tools name the verify option, with its long form.
    for (const char *name : {"tavput", "tavget"}) {
        auto r = tavtest::run(command(name, {"--help"}), opts);
        EXPECT_NE(r.out.find("/V, --verify"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("read the copy back and compare"), std::string::npos) << r.out;
    }
    // After "--" the words are names: tavget then wants a device.
    tavtest::RunOptions missing;
    missing.env = {{"TAVDEV", "/nonexistent/tty"}};
    auto r = tavtest::run(command("tavget", {"--", "--help", "x"}), missing);
    EXPECT_EQ(r.code, 55) << r.err;
}

// tavinfo refuses what it does not know before it links, as the nine do.
TEST(Help, TavinfoRefusesOptionsAndExtraWords) {
    tavtest::Pty line;
    tavtest::RunOptions opts;
    opts.env = {{"TAVDEV", line.path}};
    const std::string try_help = "Try 'tavinfo --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"-x"}, 1, "tavinfo: invalid option `-x'\n" + try_help},
        {{"--bogus", line.path}, 1, "tavinfo: invalid option `--bogus'\n" + try_help},
        {{line.path, "M:\\"}, 5, "tavinfo: too many arguments (one port at most): M:\\\n" + try_help},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = tavtest::run(command("tavinfo", c.args), opts);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(arrived(line), "");
}

// Option words never count as arguments, so the documented TAVOPT='/!Q'
// and '/!V' work with every program, as do the same words on the line.
TEST(Options, CommonOptionFromTavoptWorksEverywhere) {
    struct Way {
        std::string tavopt;
        std::vector<std::string> words;
        bool quiet;
    };
    const Way ways[] = {{"/!Q", {}, true}, {"/!V", {}, false}, {"", {"/!V", "/!Q"}, true}};
    for (const Program &p : kPrograms) {
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(p.name) + " " + w.tavopt + testing::PrintToString(w.words));
            Device dev;
            write_file(dev.m + "/A.TXT", "hello\n");
            mkdir((dev.m + "/D").c_str(), 0755);
            tavtest::TempDir pc;
            write_file(pc.path + "/a.txt", "from the PC\n");
            tavtest::RunOptions o = dev.options({{"TAVOPT", w.tavopt}});
            o.cwd = pc.path;
            std::vector<std::string> args = p.args;
            args.insert(args.end(), w.words.begin(), w.words.end());
            auto r = tavtest::run(command(p.name, args), o);
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err.find("Opening link") == std::string::npos, w.quiet) << r.err;
            bool banner = w.tavopt != "/!V" && w.words.empty();
            EXPECT_EQ(r.out.find(p.version) != std::string::npos, banner) << r.out;
        }
    }
}

// Runs a program with standard error on a terminal, then into a pipe.
struct Both {
    tavtest::RunResult tty, pipe;
};
Both run_both(const std::vector<std::string> &argv, tavtest::RunOptions o) {
    o.tty_err = true;
    Both b{tavtest::run(argv, o), {}};
    o.tty_err = false;
    b.pipe = tavtest::run(argv, o);
    return b;
}

TEST(Hints, FollowTheFixedTextsOnATerminalOnly) {
    Device dev;
    write_file(dev.m + "/A.TXT", "hello\n");
    mkdir((dev.m + "/D").c_str(), 0755);
    tavtest::TempDir pc;
    write_file(pc.path + "/a.txt", "a\n");
    write_file(pc.path + "/\xe6\x97\xa5\xe6\x9c\xac.txt", "a\n");   // two characters CP850 lacks
    const std::string get = tavtest::bin("tavget"), put = tavtest::bin("tavput"), list = tavtest::bin("tavlist");
    struct Case {
        std::vector<std::string> argv;
        Env env;
        int code;
        std::string fixed;    // standard error into a pipe, exactly (or a part, with ERROR texts)
        std::string hint;     // the line added on a terminal; empty: none
        bool exact = false;   // `fixed` is the whole of standard error into a pipe
    };
    const std::string none = "/nonexistent/tty";
    const std::string long_name(128, 'n');
    write_file(pc.path + "/" + long_name, "n");
    const Env device = {{"TAVDEV", dev.server->port}};
    const std::string retrieving = "retrieving error...        \r";
    const std::string no_folder = retrieving + "ERROR: Directory not found           \n";
    const std::string cp850 =
        ": the device's code page CP850 has no character for \"\xe6\x97\xa5\", \"\xe6\x9c\xac\"\n";
    const Case cases[] = {
        // A PC path that begins with "/" (existing, or new in an existing folder).
        {{get, "M:\\A.TXT", pc.path},
         {{"TAVDEV", none}},
         1,
         get + ": invalid option `/t'\n",
         get + ": " + pc.path + " is a path on this PC: put PC paths that begin with \"/\" after \"--\""},
        {{get, "M:\\A.TXT", pc.path + "/new.txt"},
         {{"TAVDEV", none}},
         1,
         get + ": invalid option `/t'\n",
         "after \"--\""},
        // Any option error points to the help.
        {{get, "M:\\A.TXT", "/x"},
         {{"TAVDEV", none}},
         1,
         get + ": invalid option `/x'\n",
         "Try '" + get + " --help' for more information.\n"},
        {{list, "/o"},
         {{"TAVDEV", none}},
         1,
         list + ": no argument for `/o' option\n",
         "Try '" + list + " --help' for more information.\n"},
        // A name the device's code page cannot hold: its characters and the code page.
        {{put, "/!Q", "\xe6\x97\xa5\xe6\x9c\xac.txt", "M:\\"},
         device,
         3,
         retrieving + "ERROR : SYS61524\n",
         put + ": M:\\\xe6\x97\xa5\xe6\x9c\xac.txt" + cp850,
         true},
        {{get, "/!Q", "M:\\\xe6\x97\xa5\xe6\x9c\xac.TXT", "n.txt"},
         device,
         3,
         "",
         get + ": could not get M:\\\xe6\x97\xa5\xe6\x9c\xac.TXT from the device" + cp850,
         true},
        // A drive the device does not have, wherever a device path goes; a
        // missing folder on a drive it has is no such case.
        {{put, "/!Q", "a.txt", "X:\\"}, device, 156, no_folder, put + ": X:\\a.txt: no drive X: on the device\n", true},
        {{get, "/!Q", "X:\\A.TXT", "n.txt"},
         device,
         156,
         "",
         get + ": could not get X:\\A.TXT from the device: no drive X: on the device\n",
         true},
        {command("taverase", {"/!Q", "X:\\A.TXT", "M:\\A.TXT"}), device, 156, no_folder,
         ": X:\\A.TXT: no drive X: on the device\n"},
        {command("tavmkdir", {"/!Q", "x:\\N"}), device, 156, no_folder, ": x:\\N: no drive X: on the device\n", true},
        {command("tavmkdir", {"/!Q", "M:\\NONE\\N"}), device, 156, no_folder, "", true},
        // A device folder where tavget expects a file, with and without its "\\".
        {{get, "/!Q", "M:\\D\\", "."},
         device,
         3,
         "ERROR SYS61461: Could not open destination file\n",
         get + ": M:\\D\\ is a directory: tavget copies files",
         true},
        {{get, "/!Q", "M:\\D", "n.txt"},
         device,
         158,
         retrieving + "ERROR: Access denied           \n",
         get + ": M:\\D is a directory: tavget copies files",
         true},
        // A PC file that cannot be written: the path and the cause.
        {{get, "/!Q", "M:\\A.TXT", "nofolder/x"},
         device,
         55,
         "ERROR SYS0002: Could not open destination file\n",
         get + ": nofolder/x: No such file or directory\n",
         true},
        // A name too long for the device's records.
        {{put, "/!Q", long_name, "M:\\"},
         device,
         3,
         retrieving + "ERROR : SYS61476\n",
         put + ": M:\\" + long_name + ": name part longer than the device's 127 bytes\n",
         true},
        // The device does not know the source: nothing of its own into a pipe.
        {{get, "M:\\NONE.TXT", "n.txt"},
         {{"TAVDEV", dev.server->port}},
         155,
         "Failed",
         get + ": could not get M:\\NONE.TXT from the device: File not found\n"},
        // Failed links: the port's path and the reason, the default port named.
        {{get, "M:\\A.TXT", "n.txt"},
         {{"TAVDEV", none}},
         55,
         "ERROR : SYS0002\n",
         get + ": port /nonexistent/tty: No such file or directory\n"},
        {command("tavlist", {"M:\\"}),
         {{"TAVDEV", "ttyNONE"}},
         55,
         "ERROR opening the comport/comlink: SYS0002\n",
         ": port /dev/ttyNONE (TAVDEV=ttyNONE): No such file or directory\n"},
        {command("tavmkdir", {"M:\\N"}),
         {{"TAVDEV", ""}},
         55,
         "ERROR opening the comport/comlink: SYS0002\n",
         ": port /dev/ttyS1 (TAVDEV is unset; the default is COM2): "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        tavtest::RunOptions o;
        o.env = c.env;
        o.cwd = pc.path;
        Both b = run_both(c.argv, o);
        EXPECT_EQ(b.tty.code, c.code) << b.tty.err;
        EXPECT_EQ(b.pipe.code, c.code) << b.pipe.err;
        if (c.code == 1 || c.exact) EXPECT_EQ(b.pipe.err, c.fixed);
        else EXPECT_NE(b.pipe.err.find(c.fixed), std::string::npos) << b.pipe.err;
        // The fixed text comes first on the terminal too, unchanged but for
        // the wipes of a status line that it would not cover.
        b.tty.err = without_wipes(b.tty.err);
        const size_t fixed_at = b.tty.err.find(c.fixed);
        ASSERT_NE(fixed_at, std::string::npos) << b.tty.err;
        if (c.hint.empty()) {
            EXPECT_EQ(b.tty.err, b.pipe.err);
        } else {
            const size_t hint_at = b.tty.err.find(c.hint);
            EXPECT_NE(hint_at, std::string::npos) << b.tty.err;
            EXPECT_GE(hint_at, fixed_at + c.fixed.size()) << b.tty.err;
            EXPECT_EQ(b.pipe.err.find(c.hint), std::string::npos) << b.pipe.err;
        }
    }
    EXPECT_FALSE(exists(pc.path + "/n.txt"));
}

// The shell takes unquoted backslashes: a device path of a drive with none
// after it gets a hint, after the run's own report, naming the path it
// probably was (from the device's folders that begin it), when it named
// nothing, and from taverase, tavput and tavmove when it changed something.
// Drive-relative paths keep working as they always did. TAVHINTS=always
// writes the lines that name causes into a pipe too.
TEST(Hints, UnquotedBackslashes) {
    Device dev;
    mkdir((dev.m + "/DOCS").c_str(), 0755);
    write_file(dev.m + "/DOCS/UP3.BIN", "up");
    write_file(dev.m + "/DOCSUP3.BIN", "in the root");
    tavtest::TempDir pc;
    write_file(pc.path + "/a.txt", "a\n");
    const std::string quote = ": the shell removes unquoted backslashes: quote device paths, ";
    struct Case {
        std::vector<std::string> args;   // program first
        int code;
        std::string hints;   // the run's last lines; empty: none
    } cases[] = {
        {{"taverase", "M:DOCSUP3.BIN"}, 0, quote + "'M:\\DOCS\\UP3.BIN'\n"},   // the root's file went
        {{"tavget", "M:DOCSUP3.BIN", "x"}, 155, quote + "'M:\\DOCS\\UP3.BIN'\n"},
        {{"tavput", "a.txt", "M:DOCSX"}, 0, quote + "'M:\\DOCS\\X'\n"},   // made M:\DOCSX
        {{"tavmove", "M:DOCSX", "M:DOCSY"}, 0, quote + "'M:\\DOCS\\X'\n" + "tavmove" + quote + "'M:\\DOCS\\Y'\n"},
        {{"tavlist", "M:NOWHERE"}, 55, quote + "'M:\\DOCS\\FILE.TXT'\n"},
        {{"tavflags", "M:DOCSZ*"}, 55, quote + "'M:\\DOCS\\Z*'\n"},
        // What the Parts call drive-relative, doing what it says.
        {{"tavlist", "M:"}, 0, ""},
        {{"tavlist", "M:*.*"}, 0, ""},
        {{"tavmkdir", "M:NEW"}, 0, ""},
        {{"tavget", "M:DOCSY", "y"}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        tavtest::RunOptions o = dev.options({});
        o.cwd = pc.path;
        o.tty_err = true;
        std::vector<std::string> args(c.args.begin() + 1, c.args.end());
        args.insert(args.begin(), "/!Q");
        auto r = tavtest::run(command(c.args[0], args), o);
        EXPECT_EQ(r.code, c.code) << r.err;
        // The last lines, after the run's own, each naming the program.
        std::string hints = c.hints;
        for (size_t at = hints.find(c.args[0] + quote); at != std::string::npos; at = hints.find(c.args[0] + quote, at))
            at = hints.replace(at, c.args[0].size(), tavtest::bin(c.args[0])).find('\n', at);
        if (!hints.empty()) hints = tavtest::bin(c.args[0]) + hints;
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), hints.size())), hints) << r.err;
        EXPECT_EQ(r.err.find(quote) == std::string::npos, hints.empty()) << r.err;
    }
    EXPECT_TRUE(exists(dev.m + "/DOCS/UP3.BIN"));
    EXPECT_TRUE(exists(dev.m + "/NEW"));
    EXPECT_EQ(read_file(pc.path + "/y"), "a\n");

    // Into a pipe only when asked.
    tavtest::RunOptions o = dev.options({{"TAVHINTS", "always"}});
    o.cwd = pc.path;
    auto r = tavtest::run(command("tavget", {"/!Q", "M:DOCSUP3.BIN", "x"}), o);
    EXPECT_NE(r.err.find(quote + "'M:\\DOCS\\UP3.BIN'\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": could not get M:DOCSUP3.BIN from the device: File not found\n"), std::string::npos)
        << r.err;
    o.env.back().second = "";
    r = tavtest::run(command("tavget", {"/!Q", "M:DOCSUP3.BIN", "x"}), o);
    EXPECT_EQ(r.err, "");
}

// A port the user may not open because of its group: the group is named.
TEST(Hints, PortOfAGroupTheUserIsNotIn) {
    const group *dialout = getgrnam("dialout");
    if (getuid() != 0 || dialout == nullptr || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, a dialout group and setpriv to act as another user";
    tavtest::Pty port;
    ASSERT_EQ(chown(port.path.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(port.path.c_str(), 0660), 0);
    tavtest::RunOptions o;
    o.env = {{"TAVDEV", port.path}};
    o.tty_err = true;
    o.cwd = "/";
    auto r = tavtest::run(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tavtest::bin("tavmkdir"), "M:\\N"}, o);
    EXPECT_EQ(r.code, 58) << r.err;
    EXPECT_NE(r.err.find("ERROR opening the comport/comlink: SYS0005\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("port " + port.path +
                         ": Permission denied; the port belongs to group dialout and "
                         "you are not in it"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(arrived(port), "");
}

// On a terminal the status line is redrawn at most every 50 ms for reports
// of one kind, shows the last state before the listing's lines and is wiped
// at the end; into a pipe every report is written.
TEST(Progress, ThrottledAndWipedOnATerminal) {
    Device dev({"--max-frame", "512"});
    write_file(dev.m + "/BIG.BIN", std::string(256 * 1024, 'x'));
    mkdir((dev.m + "/MANY").c_str(), 0755);
    for (int i = 0; i < 300; ++i) write_file(dev.m + "/MANY/F" + std::to_string(i) + ".TXT", "");
    tavtest::TempDir pc;

    tavtest::RunOptions o = dev.options({});
    o.cwd = pc.path;
    o.tty_err = true;
    auto start = std::chrono::steady_clock::now();
    auto tty = tavtest::run(command("tavget", {"M:\\BIG.BIN", "big.bin"}), o);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    o.tty_err = false;
    auto pipe = tavtest::run(command("tavget", {"M:\\BIG.BIN", "big2.bin"}), o);
    ASSERT_EQ(tty.code, 0) << tty.err;
    ASSERT_EQ(pipe.code, 0) << pipe.err;
    // Every chunk reports into the pipe; the terminal gets one draw per 50 ms.
    EXPECT_GE(count_of(pipe.err, "Transferred"), 256u * 1024 / 512);
    EXPECT_LE(count_of(tty.err, "Transferred"), 1u + static_cast<size_t>(ms / 50)) << ms << " ms";
    EXPECT_GE(count_of(tty.err, "Transferred"), 1u);
    // The specified texts stay into a pipe; the terminal's line is wiped last.
    EXPECT_TRUE(pipe.err.ends_with("Closing link                     \r")) << pipe.err;
    EXPECT_TRUE(tty.err.ends_with("Closing link                     \r" + kWipe)) << tty.err;

    // A listing: the final count is shown, and the lines do not each wipe a
    // status line that is already gone.
    o.tty_out = o.tty_err = true;
    auto list_tty = tavtest::run(command("tavlist", {"/B", "M:\\MANY"}), o);
    o.tty_out = o.tty_err = false;
    auto list_pipe = tavtest::run(command("tavlist", {"/B", "M:\\MANY"}), o);
    ASSERT_EQ(list_tty.code, 0) << list_tty.err;
    EXPECT_EQ(count_of(list_pipe.err, kWipe), 300u);
    EXPECT_LE(count_of(list_tty.err, kWipe), 3u);
    EXPECT_EQ(count_of(list_pipe.err, "Reading file data"), 300u);
    EXPECT_LT(count_of(list_tty.err, "Reading file data"), 300u);
    EXPECT_NE(list_tty.err.find("Reading file data (300)"), std::string::npos) << list_tty.err;
    EXPECT_TRUE(list_tty.err.ends_with(kWipe)) << list_tty.err;
    EXPECT_EQ(count_of(list_tty.out, ".TXT\n"), 300u);

    // Quiet runs write nothing to the terminal's status line at all.
    o.tty_err = true;
    auto quiet = tavtest::run(command("tavget", {"/!Q", "M:\\BIG.BIN", "big3.bin"}), o);
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
}

// Device names with control characters: escaped on a terminal, exact bytes
// into a pipe.
TEST(Names, ControlCharactersEscapedOnATerminalOnly) {
    Device dev;
    const std::string evil = "A\x1b]0;OWNED\x07Z.TXT";   // would retitle the terminal
    write_file(dev.m + "/" + evil, "x");
    const std::string shown = "A?]0;OWNED?Z.TXT";
    struct Case {
        const char *program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"tavlist", {"/B", "M:\\"}},
        {"tavlist", {"/!Q", "M:\\"}},
        {"tavlist", {"/W", "M:\\"}},
        {"tavflags", {"M:\\*.TXT"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(c.args));
        tavtest::RunOptions o = dev.options({});
        o.tty_out = true;
        auto tty = tavtest::run(command(c.program, c.args), o);
        o.tty_out = false;
        auto pipe = tavtest::run(command(c.program, c.args), o);
        EXPECT_EQ(tty.code, 0) << tty.err;
        EXPECT_EQ(pipe.code, 0) << pipe.err;
        EXPECT_NE(tty.out.find(shown), std::string::npos) << tty.out;
        EXPECT_EQ(tty.out.find('\x1b'), std::string::npos) << tty.out;
        EXPECT_NE(pipe.out.find(evil), std::string::npos) << pipe.out;
    }
}

}   // namespace
