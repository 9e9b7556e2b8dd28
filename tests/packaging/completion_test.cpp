// The bash completion (packaging/tavwire.bash) in a real interactive bash on
// a pseudo-terminal, against tavserve: device names that hold shell syntax,
// quotes, blanks and line ends complete, in every quoting context, to words
// that mean exactly the name and run nothing; what was typed is kept; the
// options of every program and tavmount's -o keys complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tavtest.h"

namespace {

using tavtest::Server;
using tavtest::TempDir;

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void write_file(const std::string &path, const std::string &data = "x") {
    std::ofstream(path, std::ios::binary) << data;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// An interactive bash on a pseudo-terminal of its own, with the completion
// loaded. Ctrl-X Ctrl-P writes the edited line to the file "line"; the
// command tavget is a function that writes its arguments to "args".
class Shell {
public:
    // ENV: more variables for the shell; SETUP: more commands to run in it.
    Shell(const std::string &dir, const std::string &port, const std::vector<std::string> &more_env = {},
          const std::string &setup = "")
        : dir_(dir) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        std::string slave = ptsname(master_);
        const char *lockdir = getenv("TAVLOCKDIR");
        std::vector<std::string> env = {"PATH=" TAV_BIN_DIR ":/usr/bin:/bin",
                                        "HOME=" + dir,
                                        "TERM=dumb",
                                        "INPUTRC=/dev/null",
                                        "HISTFILE=/dev/null",
                                        "LANG=C.UTF-8",
                                        "TZ=UTC",
                                        "TAVDEV=" + port,
                                        "TAVTIMEOUT=300",
                                        std::string("TAVLOCKDIR=") + (lockdir ? lockdir : "/tmp")};
        for (const std::string &e : more_env) {
            std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string &old) { return old.compare(0, name.size(), name) == 0; });
            env.push_back(e);
        }
        std::vector<char *> envp;
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char *argv[] = {"bash", "--norc", "--noprofile", "-i", nullptr};
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            setsid();
            int fd = open(slave.c_str(), O_RDWR);
            if (fd < 0 || chdir(dir.c_str()) != 0) _exit(126);
            ioctl(fd, TIOCSCTTY, 0);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (fd > 2) close(fd);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve("/bin/bash", const_cast<char **>(argv), envp.data());
            _exit(127);
        }
        type("PS1='$ '; source " TAV_SOURCE_DIR
             "/packaging/tavwire.bash\n"
             "bind -x '\"\\C-x\\C-p\": printf %s \"$READLINE_LINE\" >line; echo @@line@@'\n"
             "tavget() { printf '%s\\0' \"$@\" >args; echo @@ran@@; }\n" +
             setup + "\necho @@ready@@\n");
        await("@@ready@@");
    }
    ~Shell() {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(master_);
    }

    // Types KEYS (Tab included) and gives the line as it then stands; the
    // line is then cleared.
    std::string complete(const std::string &keys) {
        std::string line = edit(keys);
        type("\x01\x0b");   // Ctrl-A Ctrl-K
        return line;
    }

    // Types KEYS, then Enter: the line as it stood and the arguments tavget got.
    std::pair<std::string, std::vector<std::string>> run(const std::string &keys) {
        std::string line = edit(keys);
        unlink((dir_ + "/args").c_str());
        type("\r");
        await("@@ran@@");
        std::vector<std::string> args;
        std::string all = read_file(dir_ + "/args");
        for (size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1)
            args.push_back(all.substr(at, end - at));
        return {line, args};
    }

private:
    std::string edit(const std::string &keys) {
        unlink((dir_ + "/line").c_str());
        type(keys + "\x18\x10");
        await("@@line@@");
        return read_file(dir_ + "/line");
    }

    void type(const std::string &keys) {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("cannot type into the shell");
    }

    // Reads the terminal until MARK is printed (a marker never typed as such:
    // the echo of the command that prints it shows it in parts).
    void await(const std::string &mark) {
        long long deadline = now_ms() + 30000;
        for (;;) {
            size_t at = out_.find(mark + "\r\n", seen_);
            if (at != std::string::npos) {
                seen_ = at + mark.size();
                return;
            }
            long long left = deadline - now_ms();
            pollfd p{master_, POLLIN, 0};
            char buf[4096];
            ssize_t got;
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || (got = read(master_, buf, sizeof buf)) <= 0)
                throw std::runtime_error("the shell did not print " + mark + "; it showed: " + out_.substr(seen_));
            out_.append(buf, static_cast<size_t>(got));
        }
    }

    std::string dir_;
    int master_ = -1;
    pid_t pid_ = -1;
    std::string out_;
    size_t seen_ = 0;
};

// The device: names that are shell syntax, folders with one entry each for
// the cases that need a unique match.
struct Device {
    TempDir tmp;
    std::string root = tmp.path + "/device", home = tmp.path + "/home";
    Device() {
        for (const char *d : {"/device", "/device/M", "/device/M/DOCS", "/device/M/DOCS/SUB", "/device/M/CASH",
                              "/device/M/APOS", "/home", "/home/mnt"})
            mkdir((tmp.path + d).c_str(), 0755);
        for (const char *name : {"MY FILE.TXT", "my notes.txt", "Q'$(touch PWN1)'.TXT", "B`touch PWN2`.TXT", "D\"Q.TXT",
                                 "F!X.TXT", "N\n$(touch PWN3).TXT", "TAIL'", "WHY\"", "V$HOME.TXT"})
            write_file(root + "/M/DOCS/" + name);
        write_file(root + "/M/DOCS/SUB/IN SUB.TXT");
        write_file(root + "/M/CASH/$X.TXT");
        write_file(root + "/M/APOS/'Q.TXT");
        write_file(home + "/mnx.txt");
    }
    // No name was ever run as a command.
    void expect_nothing_run() {
        for (const char *f : {"PWN1", "PWN2", "PWN3"}) EXPECT_FALSE(exists(home + "/" + f)) << f;
    }
};

struct Case {
    const char *keys;   // typed, Tab included
    const char *line;   // the line after completion
    const char *arg;    // what the completed word means (nullptr: not run)
};

// Device names in each quoting context: the exact line, and the argument the
// command gets when it is run.
TEST(Completion, DeviceNamesAreEscapedForEveryQuote) {
    Device device;
    Server server({"--root", device.root});
    // Options of the user's that would change the listing's form or make it
    // wait for a key are not used.
    Shell shell(device.home, server.port, {"DIRCMD=/w /s /b", "TAVOPT=/p"});
    const Case cases[] = {
        {"tavget 'M:\\DOCS\\Q\t", "tavget 'M:\\DOCS\\Q'\\''$(touch PWN1)'\\''.TXT' ", "M:\\DOCS\\Q'$(touch PWN1)'.TXT"},
        {"tavget \"M:\\DOCS\\Q\t", "tavget \"M:\\DOCS\\Q'\\$(touch PWN1)'.TXT\" ", "M:\\DOCS\\Q'$(touch PWN1)'.TXT"},
        {"tavget M:\\\\DOCS\\\\Q\t", "tavget M:\\\\DOCS\\\\Q\\'\\$\\(touch\\ PWN1\\)\\'.TXT ",
         "M:\\DOCS\\Q'$(touch PWN1)'.TXT"},
        {"tavget 'M:\\DOCS\\B\t", "tavget 'M:\\DOCS\\B`touch PWN2`.TXT' ", "M:\\DOCS\\B`touch PWN2`.TXT"},
        {"tavget \"M:\\DOCS\\B\t", "tavget \"M:\\DOCS\\B\\`touch PWN2\\`.TXT\" ", "M:\\DOCS\\B`touch PWN2`.TXT"},
        {"tavget M:\\\\DOCS\\\\B\t", "tavget M:\\\\DOCS\\\\B\\`touch\\ PWN2\\`.TXT ", "M:\\DOCS\\B`touch PWN2`.TXT"},
        {"tavget 'M:\\DOCS\\N\t", "tavget 'M:\\DOCS\\N\n$(touch PWN3).TXT' ", "M:\\DOCS\\N\n$(touch PWN3).TXT"},
        {"tavget \"M:\\DOCS\\N\t", "tavget \"M:\\DOCS\\N\n\\$(touch PWN3).TXT\" ", "M:\\DOCS\\N\n$(touch PWN3).TXT"},
        {"tavget M:\\\\DOCS\\\\N\t", "tavget M:\\\\DOCS\\\\N$'\\n'\\$\\(touch\\ PWN3\\).TXT ",
         "M:\\DOCS\\N\n$(touch PWN3).TXT"},
        {"tavget 'M:\\DOCS\\D\t", "tavget 'M:\\DOCS\\D\"Q.TXT' ", "M:\\DOCS\\D\"Q.TXT"},
        {"tavget \"M:\\DOCS\\D\t", "tavget \"M:\\DOCS\\D\\\"Q.TXT\" ", "M:\\DOCS\\D\"Q.TXT"},
        // History expansion: "!" inside double quotes only as a quoted word.
        {"tavget \"M:\\DOCS\\F\t", "tavget \"M:\\DOCS\\F\"'!'\"X.TXT\" ", "M:\\DOCS\\F!X.TXT"},
        {"tavget M:\\\\DOCS\\\\F\t", "tavget M:\\\\DOCS\\\\F\\!X.TXT ", "M:\\DOCS\\F!X.TXT"},
        {"tavget 'M:\\DOCS\\F\t", "tavget 'M:\\DOCS\\F!X.TXT' ", "M:\\DOCS\\F!X.TXT"},
        {"tavget \"M:\\DOCS\\V\t", "tavget \"M:\\DOCS\\V\\$HOME.TXT\" ", "M:\\DOCS\\V$HOME.TXT"},
        // A name that ends in the quote character closes the word itself.
        {"tavget 'M:\\DOCS\\T\t", "tavget 'M:\\DOCS\\TAIL'\\' ", "M:\\DOCS\\TAIL'"},
        {"tavget \"M:\\DOCS\\W\t", "tavget \"M:\\DOCS\\WHY\\\"\" ", "M:\\DOCS\\WHY\""},
        // A backslash typed last stands for the separator.
        {"tavget \"M:\\CASH\\\t", "tavget \"M:\\CASH\\\\\\$X.TXT\" ", "M:\\CASH\\$X.TXT"},
        {"tavget M:\\\\CASH\\\t", "tavget M:\\\\CASH\\\\\\$X.TXT ", "M:\\CASH\\$X.TXT"},
        // A name that begins with the quote just opened.
        {"tavget M:\\\\APOS\\\\'\t", "tavget M:\\\\APOS\\\\''\\''Q.TXT' ", "M:\\APOS\\'Q.TXT"},
    };
    for (const Case &c : cases) {
        auto [line, args] = shell.run(c.keys);
        EXPECT_EQ(line, c.line) << c.keys;
        EXPECT_EQ(args, std::vector<std::string>{c.arg}) << c.keys;
    }
    device.expect_nothing_run();
}

// What was typed stays, in case and quoting, whether readline itself matches
// without regard to case or not, and whatever shell options the user has set;
// a folder is completed further.
class CompletionCase : public testing::TestWithParam<const char *> {};

TEST_P(CompletionCase, KeepsWhatWasTyped) {
    Device device;
    Server server({"--root", device.root});
    Shell shell(device.home, server.port, {}, GetParam());
    const Case cases[] = {
        // Two names that begin alike without regard to case: the typed text
        // stays, continued as far as both go.
        {"tavget 'M:\\DOCS\\MY\t", "tavget 'M:\\DOCS\\MY ", nullptr},
        {"tavget \"M:\\DOCS\\my\t", "tavget \"M:\\DOCS\\my ", nullptr},
        {"tavget M:\\\\DOCS\\\\My\t", "tavget M:\\\\DOCS\\\\My\\ ", nullptr},
        {"tavget 'M:\\DOCS\\MY\t\t", "tavget 'M:\\DOCS\\MY ", nullptr},
        // One match: the name as the device spells it.
        {"tavget 'M:\\DOCS\\MY F\t", "tavget 'M:\\DOCS\\MY FILE.TXT' ", "M:\\DOCS\\MY FILE.TXT"},
        {"tavget 'M:\\DOCS\\MY N\t", "tavget 'M:\\DOCS\\my notes.txt' ", "M:\\DOCS\\my notes.txt"},
        {"tavget 'm:\\docs\\q\t", "tavget 'm:\\docs\\Q'\\''$(touch PWN1)'\\''.TXT' ", "m:\\docs\\Q'$(touch PWN1)'.TXT"},
        // Folders, and on into them in the same quoting.
        {"tavget 'M:\\D\t", "tavget 'M:\\DOCS\\'", nullptr},
        {"tavget 'M:\\DOCS\\S\t", "tavget 'M:\\DOCS\\SUB\\'", nullptr},
        {"tavget 'M:\\DOCS\\S\t\t", "tavget 'M:\\DOCS\\SUB\\IN SUB.TXT' ", "M:\\DOCS\\SUB\\IN SUB.TXT"},
        {"tavget 'M:\\DOCS\\S\tI\t", "tavget 'M:\\DOCS\\SUB\\IN SUB.TXT' ", "M:\\DOCS\\SUB\\IN SUB.TXT"},
        {"tavget \"M:\\DOCS\\S\t\t", "tavget \"M:\\DOCS\\SUB\\\\IN SUB.TXT\" ", "M:\\DOCS\\SUB\\IN SUB.TXT"},
        {"tavget M:\\\\DOCS\\\\S\t\t", "tavget M:\\\\DOCS\\\\SUB\\\\IN\\ SUB.TXT ", "M:\\DOCS\\SUB\\IN SUB.TXT"},
        {"tavlist 'M:\\DOCS\\S\t", "tavlist 'M:\\DOCS\\SUB\\'", nullptr},
        // Nothing on the device begins so: the line stays as it was.
        {"tavget 'M:\\DOCS\\ZZ\t", "tavget 'M:\\DOCS\\ZZ", nullptr},
    };
    for (const Case &c : cases) {
        if (c.arg == nullptr) {
            EXPECT_EQ(shell.complete(c.keys), c.line) << c.keys;
            continue;
        }
        auto [line, args] = shell.run(c.keys);
        EXPECT_EQ(line, c.line) << c.keys;
        EXPECT_EQ(args, std::vector<std::string>{c.arg}) << c.keys;
    }
    device.expect_nothing_run();
}

INSTANTIATE_TEST_SUITE_P(Completion, CompletionCase,
                         testing::Values("bind 'set completion-ignore-case off'",
                                         "bind 'set completion-ignore-case on'; set -u; shopt -s nocasematch extglob"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return info.index == 0 ? "Defaults" : "IgnoreCaseAndStrictShell";
                         });

// Options of the programs, tavmount's -o keys and mount point, tavinfo.
TEST(Completion, OptionsAndMountKeys) {
    Device device;
    Shell shell(device.home, "/nonexistent/port", {}, "set -u");   // as some users have it
    const std::pair<const char *, const char *> cases[] = {
        {"tavget --vers\t", "tavget --version "},
        {"tavput -v\t", "tavput -v "},
        {"tavlist -o\t", "tavlist -o:"},
        // Long forms, also of the common option, whose "!" bash would expand.
        {"tavlist --no-p\t", "tavlist --no-progress "},
        {"tavmkdir --no-b\t", "tavmkdir --no-banner "},
        {"tavput --dr\t", "tavput --dry-run "},
        {"tavget --up\t", "tavget --update "},
        {"tavlist --so\t", "tavlist --sort="},
        {"tavflags --q\t", "tavflags --quiet "},
        {"taverase -!\t", "taverase -!"},
        {"tavinfo --h\t", "tavinfo --help "},
        {"tavmount --h\t", "tavmount --help "},
        {"tavmount -o al\t", "tavmount -o allow_"},
        {"tavmount -o allow_o\t", "tavmount -o allow_other "},
        {"tavmount -o ro,cache_s\t", "tavmount -o ro,cache_size="},
        {"tavmount -o ro,cache_t\t", "tavmount -o ro,cache_timeout="},
        {"tavmount -oro,auto\t", "tavmount -oro,auto_unmount "},
        {"tavmount -o 'allow_o\t", "tavmount -o 'allow_other' "},
        // A value is not completed, and not as a PC file either.
        {"tavmount -o cache_size=\t", "tavmount -o cache_size="},
        {"tavmount -o cache_size=mn\t", "tavmount -o cache_size=mn"},
        // The mount point: folders only.
        {"tavmount mn\t", "tavmount mnt/"},
        {"tavmount -f mn\t", "tavmount -f mnt/"},
        {"tavserve --root mn\t", "tavserve --root mnt/"},
        // Without a device, a device path gets nothing; a PC path completes.
        {"tavget 'M:\\DOCS\\MY\t", "tavget 'M:\\DOCS\\MY"},
        {"tavput mnx\t", "tavput mnx.txt "},
    };
    for (const auto &[keys, line] : cases) EXPECT_EQ(shell.complete(keys), line) << keys;
}

// A device that does not answer, or lists without end, holds the shell for
// two or three seconds, not for the line's time-out, and nothing is offered.
TEST(Completion, SlowDeviceIsBounded) {
    for (const char *fault : {"9=silent", "9=trickle:50"}) {
        Device device;
        Server server({"--root", device.root, "--fault", fault});
        Shell shell(device.home, server.port, {"TAVTIMEOUT=3000"});
        long long start = now_ms();
        EXPECT_EQ(shell.complete("tavget 'M:\\DOCS\\MY\t"), "tavget 'M:\\DOCS\\MY") << fault;
        EXPECT_LT(now_ms() - start, 10000) << fault;
    }
}

}   // namespace
