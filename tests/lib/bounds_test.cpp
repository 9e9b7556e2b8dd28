// Waits with a bound as a whole, a cancel seen while a reply trickles in,
// evidence of a line out of step, and a port left as it was found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "pda.h"
#include "peer.h"
#include "tavtest.h"
#include "wire_fixture.h"

using namespace tavpeer;
using wire::content;
using wire::reports;
using wire::Reports;
using Clock = std::chrono::steady_clock;

namespace {

// tavserve with one file M:\F.BIN, linked at the rate TAVBPS names.
struct Served {
    tavtest::TempDir root;
    std::unique_ptr<tavtest::Server> server;
    Served(const std::string &data, std::vector<std::string> args) {
        mkdir((root.path + "/M").c_str(), 0755);
        std::ofstream(root.path + "/M/F.BIN", std::ios::binary) << data;
        args.insert(args.end(), {"--root", root.path, "--max-bps", "9600"});
        server = std::make_unique<tavtest::Server>(args);
    }
};

uint32_t read_file(const std::string &data, std::string *out) {
    char *handle = nullptr;
    uint32_t status = pda_fileopen("M:\\F.BIN", "rs", &handle);
    if (status != 0) return status;
    out->assign(data.size(), '\0');
    status = pda_fileread(handle, static_cast<int32_t>(data.size()), out->data());
    pda_fileclose(handle);
    return status;
}

struct Bounds : wire::WireTest {
    void link_to(const Served &served) {
        ASSERT_EQ(pda_machine_link(served.server->port.c_str(), nullptr, 9600, 'N', 8, 1), 0u);
        reports().clear();
    }
    void TearDown() override {
        wire::WireTest::TearDown();
        unsetenv("TAVBPS");
    }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An answer must be in by the time-out (0.5 s) plus its line time, however
// steadily its bytes come; one that takes longer than its line time allows
// is cut, one within it is not.
TEST_F(Bounds, AnExchangeEndsByItsTimeOutAndLineTime) {
    const std::string data = content(1000);
    struct Case {
        const char *what, *fault, *bps;
        uint32_t status;
        double at_most_s;
    } cases[] = {
        // 30 bytes at 100 ms each: 3 s against 0.5 s and 31 ms of line time.
        {"a query that trickles", "14=slow:100", "9600", PDA_ERR_TIMEOUT, 2.0},
        // 1000 bytes at 2 ms each against 0.5 s and 8.4 s of line time.
        {"a chunk within its line time", "19=slow:2", "1200", 0, 8.0},
        // At 5 ms a byte and 9600 bit/s (1.05 s of line time) it is cut;
        // getting back in step waits for the rest of it three times at most
        // (the time-out and the line time of a frame each), then gives up.
        {"a chunk past its line time", "19=slow:5", "9600", PDA_ERR_BADREPLY, 8.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("TAVBPS", c.bps, 1);
        Served served(data, {"--fault", c.fault});
        link_to(served);
        const auto start = Clock::now();
        std::string back;
        pda_finddata record{};
        const uint32_t status =
            std::string(c.fault)[1] == '4' ? pda_file_getdata("M:\\F.BIN", &record) : read_file(data, &back);
        EXPECT_EQ(status, c.status);
        EXPECT_LT(seconds_since(start), c.at_most_s);
        if (c.status == 0) {
            EXPECT_TRUE(back == data);
        }
        pda_machine_unlink();
    }
}

void request_cancel(int) { pda_request_cancel(); }

// Ctrl-C while a chunk trickles in (20 s of bytes, 8.9 s allowed at 1200
// bit/s): the read stops one time-out (1 s) after it, with the status of an
// interrupted call. The cancel request lasts for the process, so this test
// has one case.
TEST_F(Bounds, ACancelCutsATricklingChunkWithinOneTimeOut) {
    setenv("TAVTIMEOUT", "100", 1);
    setenv("TAVBPS", "1200", 1);
    const std::string data = content(1000);
    Served served(data, {"--fault", "19=slow:20"});
    link_to(served);
    struct sigaction action {};
    action.sa_handler = request_cancel;
    sigaction(SIGINT, &action, nullptr);
    const pthread_t reader = pthread_self();
    std::thread interrupt([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pthread_kill(reader, SIGINT);
    });
    const auto start = Clock::now();
    std::string back;
    const uint32_t status = read_file(data, &back);
    const double took = seconds_since(start);
    interrupt.join();
    EXPECT_EQ(status, 0xF000u + EINTR);
    EXPECT_GT(took, 0.4);
    EXPECT_LT(took, 4.0);
    signal(SIGINT, SIG_DFL);
}

// Bytes on the line before a request, or an answer of another size than
// asked for, are reported as evidence (22); a reply that the library's own
// recovery drains after a time-out is not, and neither is a clean exchange.
TEST_F(Bounds, EvidenceOfALineOutOfStep) {
    ScriptedPeer peer(with_link([](const Frame &f) { return f.cmd == 19 ? ack("ab", 2) : ack(); }));
    link(peer);
    EXPECT_EQ(pda_dir_make("M:\\X"), 0u);
    EXPECT_EQ(reports(), (Reports{{18, 0}, {0, 18}}));

    reports().clear();
    peer.send("ACK");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pda_dir_make("M:\\X"), 0u);
    EXPECT_EQ(reports(), (Reports{{18, 0}, {22, 0}, {0, 18}}));

    reports().clear();
    char buffer[3];
    EXPECT_EQ(pda_fileread("H1", 3, buffer), PDA_ERR_BADREPLY);
    EXPECT_EQ(reports(), (Reports{{8, 0}, {22, 0}}));
}

// Whatever the line was like before the link, it is so again after the
// unlink and after a link that failed: a terminal named by mistake keeps
// its echo and line editing.
TEST_F(Bounds, ThePortIsLeftAsItWasFound) {
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "linked and unlinked" : "a link that failed");
        ScriptedPeer peer(answers ? with_link([](const Frame &) { return ack(); })
                                  : Responder([](const Frame &) { return std::string(); }));
        const int fd = open(peer.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios cooked{};
        ASSERT_EQ(tcgetattr(fd, &cooked), 0);
        cooked.c_lflag |= ECHO | ICANON | ISIG;
        cooked.c_iflag |= ICRNL | IXON;
        cooked.c_oflag |= OPOST;
        cooked.c_cflag |= HUPCL;
        cfsetspeed(&cooked, B38400);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &cooked), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(fd, &before), 0);

        const uint32_t status = pda_machine_link(peer.path.c_str(), nullptr, 9600, 'N', 8, 1);
        EXPECT_EQ(status, answers ? 0u : PDA_ERR_TIMEOUT);
        pda_machine_unlink();

        termios after{};
        ASSERT_EQ(tcgetattr(fd, &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        close(fd);
    }
}

}   // namespace
