// The life of a mount around its work: how it ends, who holds the port
// meanwhile and what other programs are told, and what other users may do.
#include <sys/xattr.h>

#include "mounted.h"

namespace {

using namespace mounttest;

// Holds a file of the mount open, reading it now and then, until the mount
// is gone; then fails.
constexpr const char *kHolder = "exec 3< mnt/M/D/F.TXT && while cat <&3 >/dev/null; do sleep 0.1; done; exit 1";

// Every row gets its own device, PC folder and mount, so one way of ending cannot spoil the next.
// The steps are the same for all rows: mount, start the busy script if there is one, ask for the
// end, then check the exit code, the time taken, the mount table and the port.
TEST(MountLife, EndsAndUnmountsWhateverEndsIt) {
    REQUIRE_FUSE();
    // The last two fields have defaults, so a row names them only when it differs. Since the
    // initializers go by position, a row that sets timeout must also spell out "-u" before it.
    struct Row {
        const char *what;
        std::vector<std::string> server, args;   // args before the relative mount point
        const char *busy;                        // a script left running on the mount, or null
        int signal;                              // 0: fusermount3 -u from "/"
        const char *err;                         // in tavmount's standard error, or null
        const char *unmount = "-u";              // fusermount3's options for signal 0
        const char *timeout = nullptr;           // TAVTIMEOUT of the mount, when not the tests'
    } rows[] = {
        {"SIGTERM", {}, {"-f"}, nullptr, SIGTERM, nullptr},
        {"SIGINT", {}, {"-f"}, nullptr, SIGINT, nullptr},
        {"fusermount3 -u from another folder", {}, {"-f"}, nullptr, 0, nullptr},
        {"-d: debug in the foreground", {}, {"-d"}, nullptr, SIGTERM, "unique: "},
        {"SIGTERM while a listing trickles in",
         {"--fault", "9=trickle:50,after=1"},
         {"-f"},
         "ls mnt/M/D",
         SIGTERM,
         nullptr},
        // Neither a program that keeps a file open nor a request that waits
        // on the line keeps the process, and with it the port.
        {"SIGTERM while a read waits on a silent device",
         {"--fault", "19=silent"},
         {"-f"},
         "cat mnt/M/D/F.TXT",
         SIGTERM,
         nullptr,
         "-u",
         "1500"},
        {"fusermount3 -u -z while a file is held open", {}, {"-f"}, kHolder, 0, nullptr, "-u -z"},
        {"fusermount3 -u -z while a listing trickles in",
         {"--fault", "9=trickle:50,after=1"},
         {"-f"},
         "ls mnt/M/D",
         0,
         nullptr,
         "-u -z"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        onedev::Device dev(row.server);
        mkdir((dev.m + "/D").c_str(), 0755);
        write_file(dev.m + "/D/F.TXT", big_content(4096, 1));
        tavtest::TempDir pc;
        const std::string mnt = pc.path + "/mnt";
        mkdir(mnt.c_str(), 0755);
        tavtest::RunOptions o = dev.options({});
        if (row.timeout) o.env.emplace_back("TAVTIMEOUT", row.timeout);
        // Both tavmount's argument "mnt" and the paths in the busy scripts are relative to this
        // folder.
        o.cwd = pc.path;
        std::vector<std::string> argv{tavtest::bin("tavmount")};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        argv.push_back("mnt");   // relative to tavmount's folder
        tavtest::Child mount = tavtest::spawn(argv, o);
        // Polls for at least 10 s (500 times 20 ms) and stops as soon as the mount table shows the
        // path.
        for (int i = 0; i < 500 && !mounted(mnt); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(mounted(mnt));
        tavtest::Child busy;
        if (row.busy) {
            // The script runs beside the test. The half second gives it time to open its file or
            // get its request under way before the end is asked for.
            busy = tavtest::spawn({"/bin/sh", "-c", row.busy}, o);
            std::this_thread::sleep_for(500ms);
        }
        // Taken before the signal or fusermount3, so the limit below covers the whole way from the
        // request to tavmount's exit.
        auto asked = std::chrono::steady_clock::now();
        if (row.signal != 0) {
            kill(mount.pid, row.signal);
        } else {
            tavtest::RunOptions root;
            root.cwd = "/";
            // The options stand outside the quotes so that the shell splits "-u -z" into two
            // words, while the path is quoted. The rows with a busy script need -z, as a plain -u
            // is refused while a file on the mount is in use.
            EXPECT_EQ(
                tavtest::run({"/bin/sh", "-c", std::string("fusermount3 ") + row.unmount + " '" + mnt + "'"}, root)
                    .code,
                0);
        }
        auto done = tavtest::wait(mount, 30);
        EXPECT_EQ(done.code, 0) << done.err;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);   // 1 s to 2 s when the machine is not busy
        EXPECT_FALSE(mounted(mnt));
        EXPECT_EQ(done.err.find("failed to unmount"), std::string::npos) << done.err;
        if (row.err) {
            EXPECT_NE(done.err.find(row.err), std::string::npos);
        }
        if (row.busy) {
            // The script must fail: its listing or read is cut off when the mount goes, and
            // kHolder ends with exit 1 once its cat fails.
            EXPECT_NE(tavtest::wait(busy, 30).code, 0);
        }
        // The port is free again.
        EXPECT_EQ(dev.run("tavmkdir", {"M:\\AFTER"}).code, 0);
    }
}

// Without -f the command returns while another process goes on serving, so the lock must name that
// process and not the one that was started.
TEST(MountLife, ABackgroundMountHoldsThePortsLockFileItself) {
    REQUIRE_FUSE();
    onedev::Device dev;
    tavtest::TempDir pc, locks;
    const std::string mnt = pc.path + "/mnt";
    mkdir(mnt.c_str(), 0755);
    // The lock is named after the last part of the resolved path: a port that resolves to
    // /dev/pts/3 gives LCK..3. realpath allocates the result, which is freed once the name is
    // built.
    char *port = realpath(dev.server->port.c_str(), nullptr);
    ASSERT_NE(port, nullptr);
    const std::string lock = locks.path + "/LCK.." + std::string(port).substr(std::string(port).rfind('/') + 1);
    std::free(port);
    tavtest::RunOptions o = dev.options({{"TAVLOCKDIR", locks.path}});
    auto started = tavtest::run({tavtest::bin("tavmount"), mnt}, o);
    ASSERT_EQ(started.code, 0) << started.err;
    // Checked without polling: the mount must be in place by the time the command returns.
    ASSERT_TRUE(mounted(mnt));
    // The lock file names the program that serves the mount, alive.
    pid_t pid = std::atoi(read_file(lock).c_str());
    // atoi gives 0 for an empty or missing file, and kill(0, 0) below would then ask about the
    // test's own process group, which always exists.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(read_file("/proc/" + std::to_string(pid) + "/comm"), "tavmount\n");
    EXPECT_EQ(tavtest::run({"/bin/sh", "-c", "fusermount3 -u '" + mnt + "'"}).code, 0);
    // The serving process is not a direct child, so it cannot be waited for. Signal 0 sends
    // nothing and only tells whether the PID still exists.
    for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_NE(kill(pid, 0), 0) << "tavmount still runs after the unmount";
    EXPECT_FALSE(exists(lock));
}

TEST(MountLife, AProgramThatFindsThePortHeldNamesTheMount) {
    REQUIRE_FUSE();
    Mounted m;
    tavtest::RunOptions o = m.dev.options({});
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "into a pipe");
        o.tty_err = terminal;
        auto r = tavtest::run({tavtest::bin("tavlist"), "M:\\"}, o);
        EXPECT_NE(r.code, 0);
        // Mounted runs tavmount in the foreground, so the PID of the spawned child is the one that
        // holds the port.
        const std::string hint = "the port is held by tavmount (PID " + std::to_string(m.mount.pid) + "), mounted on " +
                                 m.mnt + "; unmount it with: fusermount3 -u " + m.mnt;
        // Compares both ways: the hint must be there on a terminal and must be absent in a pipe.
        // The command fails in either case.
        EXPECT_EQ(r.err.find(hint) != std::string::npos, terminal) << r.err;
    }
}

TEST(MountLife, OtherUsersMeetTheModesShown) {
    REQUIRE_FUSE();
    if (geteuid() != 0 || system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    Mounted m({{}, {}, {"-o", "allow_other"}});
    // The other user has to pass through this folder to reach mnt.
    chmod(m.pc.path.c_str(), 0755);
    write_file(m.dev.m + "/FILE.TXT", "root's\n");
    // With this option the kernel itself checks the modes shown; without it FUSE leaves such
    // checks to the file system.
    EXPECT_NE(read_file("/proc/self/mountinfo").find("default_permissions"), std::string::npos);
    struct Row {
        const char *what, *script;
        bool allowed;
    } rows[] = {
        {"read a file of mode 644", "cat mnt/M/FILE.TXT", true},
        {"write it", "echo x >> mnt/M/FILE.TXT", false},
        {"delete it", "rm -f mnt/M/FILE.TXT", false},
        {"make a file in a folder of mode 755", "echo x > mnt/M/NEW.TXT", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Clearing the groups keeps root's supplementary groups from granting access. The script
        // is put in single quotes, so a row's script cannot contain any.
        auto r = m.sh(std::string("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '") + row.script + "'");
        EXPECT_EQ(r.code == 0, row.allowed) << r.err;
    }
    // Looks at the device's own folder, to catch a change that was made although the user got an
    // error.
    EXPECT_EQ(read_file(m.dev.m + "/FILE.TXT"), "root's\n");
    EXPECT_FALSE(exists(m.dev.m + "/NEW.TXT"));
}

}   // namespace

namespace {

using namespace mounttest;

// The folders in `dir` whose names start with `prefix`.
std::vector<std::string> folders_of(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> found;
    // The prefix stays unquoted so that the star expands. With no match ls fails quietly and the
    // result is empty.
    auto r = tavtest::run({"/bin/sh", "-c", "cd '" + dir + "' && ls -d " + prefix + "* 2>/dev/null"});
    for (size_t at = 0, eol; (eol = r.out.find('\n', at)) != std::string::npos; at = eol + 1)
        found.push_back(r.out.substr(at, eol - at));
    return found;
}

TEST(MountLife, AKilledMountsEmptyCacheFolderGoesAtTheNextStartAndNoOtherOne) {
    REQUIRE_FUSE();
    onedev::Device dev;
    tavtest::TempDir pc, cache;
    const std::string mnt = pc.path + "/mnt";
    mkdir(mnt.c_str(), 0755);
    // Not provably stale: a live process's, and one that holds something.
    const std::string live = "tavmount-" + std::to_string(getpid()) + "-AAAAAA";
    // This PID is above the highest that Linux gives out, so no process can have it, and only the
    // file inside speaks for keeping the folder.
    const std::string full = "tavmount-999999999-BBBBBB";
    mkdir((cache.path + "/" + live).c_str(), 0700);
    mkdir((cache.path + "/" + full).c_str(), 0700);
    write_file(cache.path + "/" + full + "/kept", "x");
    tavtest::RunOptions o = dev.options({{"XDG_CACHE_HOME", cache.path}});
    // Used for both the mount that is killed and its successor, on the same mount point. It uses
    // EXPECT because ASSERT cannot stand in a function that returns a value.
    auto start = [&] {
        tavtest::Child mount = tavtest::spawn({tavtest::bin("tavmount"), "-f", mnt}, o);
        for (int i = 0; i < 500 && !mounted(mnt); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(mounted(mnt));
        return mount;
    };
    tavtest::Child killed = start();
    // The closing dash keeps PID 123 from matching a folder of PID 1234.
    const std::string killed_folder = "tavmount-" + std::to_string(killed.pid) + "-";
    EXPECT_EQ(folders_of(cache.path, killed_folder).size(), 1u);
    // SIGKILL cannot be caught, so tavmount gets no chance to remove its folder.
    kill(killed.pid, SIGKILL);
    // Until it is reaped, the killed process remains as a zombie whose PID still exists.
    tavtest::wait(killed, 30);
    // The dead mount stays in the mount table until it is detached. Left there, it would satisfy
    // the polling in start() before the next tavmount had mounted anything.
    tavtest::run({"/bin/sh", "-c", "fusermount3 -u -z '" + mnt + "'"});
    EXPECT_EQ(folders_of(cache.path, killed_folder).size(), 1u) << "a killed mount leaves its folder";
    tavtest::Child next = start();
    EXPECT_TRUE(folders_of(cache.path, killed_folder).empty());
    EXPECT_EQ(folders_of(cache.path, "tavmount-" + std::to_string(next.pid) + "-").size(), 1u);
    EXPECT_EQ(folders_of(cache.path, live).size(), 1u);
    EXPECT_EQ(folders_of(cache.path, full).size(), 1u);
    // A second mount of the same cache folder leaves the running one's alone.
    onedev::Device other;
    // The second mount has its own device and mount point and shares only the cache folder with
    // the first.
    tavtest::TempDir pc2;
    mkdir((pc2.path + "/mnt").c_str(), 0755);
    tavtest::RunOptions o2 = other.options({{"XDG_CACHE_HOME", cache.path}});
    tavtest::Child second = tavtest::spawn({tavtest::bin("tavmount"), "-f", pc2.path + "/mnt"}, o2);
    for (int i = 0; i < 500 && !mounted(pc2.path + "/mnt"); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(folders_of(cache.path, "tavmount-" + std::to_string(next.pid) + "-").size(), 1u);
    for (const std::string &point : {mnt, pc2.path + "/mnt"})
        tavtest::run({"/bin/sh", "-c", "fusermount3 -u '" + point + "'"});
    EXPECT_EQ(tavtest::wait(next, 30).code, 0);
    EXPECT_EQ(tavtest::wait(second, 30).code, 0);
}

}   // namespace
