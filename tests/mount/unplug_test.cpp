// A device that goes away under a mount and comes back: its port's node (a
// link, as /dev/serial/by-id names are) disappears and is made again for a
// new emulator serving the same folder.
#include <sys/stat.h>
#include <utime.h>

#include "mounted.h"

namespace {

using namespace mounttest;

// A device whose port is named by a link that a test can take away and make
// again, mounted through that link.
struct Pluggable {
    tavtest::TempDir root, pc;
    std::string m = root.path + "/M";
    std::string link = pc.path + "/port";
    std::string mnt = pc.path + "/mnt";
    std::unique_ptr<tavtest::Server> server;
    tavtest::Child mount;
    bool running = false;

    explicit Pluggable(int cache_timeout) {
        mkdir(m.c_str(), 0755);
        mkdir((m + "/SUB").c_str(), 0755);
        write_file(m + "/A.TXT", "first\n");
        write_file(m + "/SUB/B.TXT", "second\n");
        mkdir(mnt.c_str(), 0755);
        plug();
        mount = tavtest::spawn(
            {tavtest::bin("tavmount"), "-f", "-o", "cache_timeout=" + std::to_string(cache_timeout), mnt}, options());
        running = true;
        for (int i = 0; i < 1500 && !mounted(mnt); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(mounted(mnt));
    }

    ~Pluggable() {
        if (mounted(mnt)) tavtest::run({"/bin/sh", "-c", "fusermount3 -u -z '" + mnt + "'"});
        if (running) {
            EXPECT_EQ(wait_exit(mount.pid, 30s), 0);
        }
    }

    tavtest::RunOptions options() const {
        tavtest::RunOptions o;
        o.env = {{"TAVDEV", link}, {"TAVTIMEOUT", "100"}};
        o.cwd = pc.path;
        return o;
    }

    void plug() {
        server = std::make_unique<tavtest::Server>(std::vector<std::string>{"--root", root.path});
        ASSERT_EQ(symlink(server->port.c_str(), link.c_str()), 0);
    }

    void unplug() {
        unlink(link.c_str());
        server.reset();
    }

    tavtest::RunResult sh(const std::string &script) const {
        tavtest::RunOptions o = options();
        o.timeout_s = 60;
        return tavtest::run({"/bin/sh", "-c", script}, o);
    }

    // Whether tavmount holds a descriptor of the pseudo-terminal `port`.
    bool holds(const std::string &port) const {
        auto r = tavtest::run({"/bin/sh", "-c", "ls -l /proc/" + std::to_string(mount.pid) + "/fd"});
        return r.out.find(" -> " + port + "\n") != std::string::npos ||
               r.out.find(" -> " + port + " (deleted)") != std::string::npos;
    }
};

TEST(MountUnplug, AGoneDeviceFailsEveryOperationAndIsUsedAgainOnceBack) {
    REQUIRE_FUSE();
    Pluggable p(4);
    auto first = p.sh("rsync -a --delete mnt/M/ backup/ && cat mnt/M/A.TXT");
    ASSERT_EQ(first.code, 0) << first.err;
    const std::string old_port = p.server->port;
    p.unplug();
    // Let go by itself, with no operation: held, it would make a re-plugged
    // adapter another port.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(p.holds(old_port)) << "the gone port is still held open";
    // Within its time-out what is kept still serves.
    auto kept = p.sh("ls mnt/M && cat mnt/M/A.TXT");
    EXPECT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(kept.out, "A.TXT\nSUB\nfirst\n");
    std::this_thread::sleep_for(3500ms);
    // Changed on the device meanwhile: same size, another time.
    write_file(p.m + "/A.TXT", "FIRST\n");
    utimbuf times{1600000000, 1600000000};
    utime((p.m + "/A.TXT").c_str(), &times);
    const char *gone[] = {"ls mnt/M",
                          "ls mnt",
                          "stat mnt/M/A.TXT",
                          "cat mnt/M/A.TXT",
                          "ls mnt/M/SUB",
                          "echo x > mnt/M/NEW.TXT",
                          "rsync -a --delete mnt/M/ backup/"};
    for (const char *script : gone) {
        SCOPED_TRACE(script);
        auto started = std::chrono::steady_clock::now();
        auto r = p.sh(script);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    EXPECT_EQ(read_file(p.pc.path + "/backup/A.TXT"), "first\n");
    EXPECT_EQ(read_file(p.pc.path + "/backup/SUB/B.TXT"), "second\n");
    p.plug();
    auto back = p.sh("ls mnt/M && cat mnt/M/A.TXT && stat -c %s mnt/M/SUB/B.TXT && rsync -a --delete mnt/M/ backup/");
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, "A.TXT\nSUB\nFIRST\n7\n");
    EXPECT_EQ(read_file(p.pc.path + "/backup/A.TXT"), "FIRST\n");
    EXPECT_FALSE(exists(p.m + "/NEW.TXT"));
}

}   // namespace
