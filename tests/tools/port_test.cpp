// The port as programs meet it: what TAVDEV may name, the claim that keeps
// two programs off one device, and the lock files of other serial programs.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "copy_files.h"

using namespace onedev;
using namespace copyfiles;

namespace {

const std::string kBusy = "ERROR: port is in use by another program           \n";

// A port that is no terminal is refused before anything is written to it.
TEST(Port, NamesThatAreNoTerminalAreLeftAlone) {
    tavtest::TempDir pc;
    write_file(pc.path + "/regular", "keep");
    ASSERT_EQ(mkfifo((pc.path + "/fifo").c_str(), 0644), 0);
    const std::string not_a_tty = "ERROR opening the comport/comlink: SYS" + std::to_string(0xF000 + ENOTTY) + "\n";
    for (const char *name : {"regular", "fifo"}) {
        SCOPED_TRACE(name);
        const std::string path = pc.path + "/" + name;
        const struct stat before = status_of(path);
        tavtest::RunOptions o;
        o.env = {{"TAVDEV", path}};
        auto r = tavtest::run({tavtest::bin("tavlist"), "M:\\"}, o);
        EXPECT_EQ(r.code, 3);
        EXPECT_NE(r.err.find("\r" + not_a_tty), std::string::npos) << r.err;
        const struct stat after = status_of(path);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    EXPECT_EQ(read_file(pc.path + "/regular"), "keep");
}

// A device's claim: one holder, whichever name it was opened by; a process
// that cannot open the port has no way to take it.
TEST(Port, OnlyAnOpenerCanHoldThePort) {
    Device dev({"--fault", "21=silent"});
    write_file(dev.m + "/A.TXT", "a");
    tavtest::TempDir pc;
    const std::string alias = pc.path + "/alias";
    ASSERT_EQ(symlink(dev.server->port.c_str(), alias.c_str()), 0);

    // The name the claim once had, bound by a process with no access.
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    const std::string name = "\\SEM32\\TAV" + dev.server->port;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    auto free_run = dev.run("tavlist", {"M:\\"});
    EXPECT_EQ(free_run.code, 0) << free_run.err;
    close(sock);

    // The holder waits for a delete that is never answered.
    tavtest::Child holder = dev.spawn("taverase", {"M:\\A.TXT"}, {{"TAVDEV", alias}, {"TAVTIMEOUT", "3000"}});
    ASSERT_TRUE(wait_for_stderr(holder, "Deleting"));
    struct Case {
        std::string port;
    } cases[] = {{dev.server->port}, {alias}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        auto r = dev.run("tavlist", {"M:\\"}, {{"TAVDEV", c.port}});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(kBusy), std::string::npos) << r.err;
    }
    kill(holder.pid, SIGKILL);
    tavtest::wait(holder);
    auto after = dev.run("tavlist", {"M:\\"});
    EXPECT_EQ(after.code, 0) << after.err;   // a killed holder frees it at once
}

// Lock files of other serial programs ("LCK..NAME" with a PID) in the
// directory TAVLOCKDIR names; our own is there while linked, gone after.
TEST(Port, LockFilesOfOtherProgramsAreHonoured) {
    Device dev({"--fault", "21=silent"});
    write_file(dev.m + "/A.TXT", "a");
    tavtest::TempDir locks;
    const std::string port = dev.server->port;
    const std::string lock = locks.path + "/LCK.." + port.substr(port.rfind('/') + 1);
    const Env env{{"TAVLOCKDIR", locks.path}};

    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    char live_text[16], dead_text[16];
    snprintf(live_text, sizeof live_text, "%10d\n", static_cast<int>(getpid()));
    snprintf(dead_text, sizeof dead_text, "%10d\n", static_cast<int>(dead));
    struct Case {
        std::string text;   // the lock file another program left
        int code;
    } cases[] = {
        {live_text, 2},
        {"  " + std::to_string(getpid()), 2},   // also without the padding and the line end
        {dead_text, 0},                         // stale: its process is gone
        {"garbage\n", 0},                       // names no process
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write_file(lock, c.text);
        auto r = dev.run("tavlist", {"M:\\"}, env);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err.find(kBusy) != std::string::npos, c.code == 2) << r.err;
        // A live file stays; a stale one gave way to ours, which went at the end.
        EXPECT_EQ(exists(lock), c.code == 2);
        if (c.code == 2) {
            EXPECT_EQ(read_file(lock), c.text);
        }
        unlink(lock.c_str());
    }

    // While linked, the file names the holder in the usual form.
    tavtest::Child holder = dev.spawn("taverase", {"M:\\A.TXT"}, {{"TAVLOCKDIR", locks.path}, {"TAVTIMEOUT", "3000"}});
    ASSERT_TRUE(wait_for_stderr(holder, "Deleting"));
    char own[16];
    snprintf(own, sizeof own, "%10d\n", static_cast<int>(holder.pid));
    EXPECT_EQ(read_file(lock), own);
    EXPECT_EQ(entries(locks.path), std::vector<std::string>{"LCK.." + port.substr(port.rfind('/') + 1)});
    kill(holder.pid, SIGKILL);
    tavtest::wait(holder);
    // Left behind by a killed holder: stale, so no hindrance.
    auto r = dev.run("tavlist", {"M:\\"}, env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(entries(locks.path).empty());
}

// SIGTERM or SIGHUP while linked: the request under way is answered, the run
// unlinks as usual, which removes the lock file, and then the signal ends it.
TEST(Port, TerminationSignalsLeaveNoLockFile) {
    Device dev({"--fault", "21=late:1500"});
    tavtest::TempDir locks;
    const std::string port = dev.server->port;
    const std::string lock = locks.path + "/LCK.." + port.substr(port.rfind('/') + 1);
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        write_file(dev.m + "/A.TXT", "a");
        tavtest::Child run = dev.spawn("taverase", {"M:\\A.TXT"}, {{"TAVLOCKDIR", locks.path}, {"TAVTIMEOUT", "1000"}});
        ASSERT_TRUE(wait_for_stderr(run, "Deleting"));
        EXPECT_TRUE(exists(lock));
        kill(run.pid, sig);
        auto r = tavtest::wait(run);
        EXPECT_EQ(r.code, 128 + sig) << r.err;
        EXPECT_FALSE(exists(dev.m + "/A.TXT"));   // the request was carried out
        EXPECT_TRUE(entries(locks.path).empty());
    }
}

// The settings of a terminal that a program's run must leave as they were.
struct TerminalState {
    termios t{};
    explicit TerminalState(int fd) { EXPECT_EQ(tcgetattr(fd, &t), 0); }
    bool operator==(const TerminalState &o) const {
        return t.c_iflag == o.t.c_iflag && t.c_oflag == o.t.c_oflag && t.c_cflag == o.t.c_cflag &&
               t.c_lflag == o.t.c_lflag && memcmp(t.c_cc, o.t.c_cc, sizeof t.c_cc) == 0 &&
               cfgetospeed(&t) == cfgetospeed(&o.t);
    }
};

// However a run ends (no answer, SIGTERM while linking, SIGTERM at the
// pager's prompt, a reader of its output that went away), the port is left
// as it was found: a terminal named by mistake keeps its echo and line
// editing.
TEST(Port, SettingsAreLeftAsTheyWereFound) {
    Device dev;
    for (int i = 1; i <= 30; ++i) write_file(dev.m + "/F" + std::to_string(i), "");
    struct Case {
        const char *what;
        bool served;   // by tavserve; else a terminal that never answers
        std::vector<std::string> args;
        const char *wait_for;   // before the signal: on stdout when served, else on stderr
        int sig;
        int code;
    } cases[] = {
        {"no answer", false, {"M:\\"}, nullptr, 0, 4},
        {"SIGTERM while linking", false, {"M:\\"}, "Opening link", SIGTERM, 128 + SIGTERM},
        {"SIGTERM at the pager's prompt", true, {"/p", "/b", "M:\\"}, "Press ENTER", SIGTERM, 128 + SIGTERM},
        {"a reader that went away", true, {"/!V", "M:\\"}, nullptr, SIGPIPE, 128 + SIGPIPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tavtest::Pty terminal;
        termios cooked{};
        ASSERT_EQ(tcgetattr(terminal.slave, &cooked), 0);
        cooked.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
        cooked.c_iflag |= ICRNL;
        cooked.c_oflag |= OPOST | ONLCR;
        ASSERT_EQ(tcsetattr(terminal.slave, TCSANOW, &cooked), 0);
        const std::string port = c.served ? dev.server->port : terminal.path;
        const int watch = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(watch, 0);
        const TerminalState before(watch);

        tavtest::RunOptions options = dev.options({{"TAVDEV", port}, {"TAVTIMEOUT", c.sig ? "500" : "20"}});
        options.hold_stdin = true;   // nobody presses ENTER
        std::vector<std::string> argv{tavtest::bin("tavlist")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        tavtest::Child run = tavtest::spawn(argv, options);
        if (c.sig == SIGPIPE) {
            close(run.out_fd);
            run.out_fd = -1;
        } else if (c.sig) {
            ASSERT_TRUE(wait_for_output(c.served ? run.out_fd : run.err_fd, c.wait_for));
            kill(run.pid, c.sig);
        }
        auto r = tavtest::wait(run, 20);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(TerminalState(watch) == before);
        close(watch);
    }
}

}   // namespace
