// Replies larger than the pseudo-terminal takes at once: they arrive whole
// and in order however late the client reads them, the fault actions shape
// them as any other, and the emulator stays answerable to signals while one
// waits unread.
#include "tavtest.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

constexpr int kFrame = 65535;
constexpr size_t kChunk = kFrame - 100;   // a read that fills most of a frame

// A raw client: request frames out, bytes back as they come.
struct Client {
    int fd = -1;
    uint8_t seq = 0;

    explicit Client(const std::string &port) : fd(open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios t;
        if (fd >= 0 && tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }

    // Sends request `cmd` with a counted text and the bytes after it.
    void request(uint8_t cmd, const std::string &text, const std::string &data = "") {
        const std::string payload = static_cast<char>(text.size()) + text + data;
        const size_t length = payload.size() + 1;
        const std::string bytes = std::string{'\x22', static_cast<char>(seq++), static_cast<char>(cmd),
                                              static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)} +
                                  "**" + payload + "#";
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Up to n bytes; fewer when the line stays quiet for quiet_ms.
    std::string take(size_t n, int quiet_ms = 3000) const {
        std::string got;
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (got.size() < n && poll(&p, 1, quiet_ms) > 0) {
            const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + (i >> 9));
    return s;
}

// The device's answer to a read of the first chunk of `data`.
std::string chunk_reply(const std::string &data) {
    return std::string("ACK") + static_cast<char>(kChunk & 0xFF) + static_cast<char>(kChunk >> 8) +
           data.substr(0, kChunk);
}

struct Drive {
    tavtest::TempDir dir;
    std::string data = pattern(2 * kChunk);
    Drive() {
        mkdir((dir.path + "/M").c_str(), 0755);
        std::ofstream(dir.path + "/M/BIG.BIN", std::ios::binary) << data;
    }
};

// Opens M:\BIG.BIN and asks for its first chunk; the handle's text.
std::string ask_first_chunk(Client &line) {
    line.request(16, "rs,M:\\BIG.BIN");
    const std::string head = line.take(4);
    const std::string handle = head.size() == 4 ? line.take(static_cast<unsigned char>(head[3])) : "";
    EXPECT_EQ(head.substr(0, 3), "ACK");
    line.request(19, handle + ":" + std::to_string(kChunk));
    return handle;
}

// A client that starts reading late or reads in small bites still gets
// every byte in order, and the fault actions still shape a large reply.
TEST(TavserveReplies, LargeRepliesArriveWholeWithTheirFaults) {
    Drive drive;
    std::string flipped = chunk_reply(drive.data);
    flipped[60000] ^= 0x01;
    struct Case {
        const char *what;
        std::vector<std::string> fault;
        std::string expected;
        int wait_ms;   // before the client begins to read
    };
    const Case cases[] = {
        {"read at once", {}, chunk_reply(drive.data), 0},
        {"read late", {}, chunk_reply(drive.data), 450},
        {"flip far into the reply", {"--fault", "19=flip:60000"}, flipped, 450},
        {"short: half the chunk", {"--fault", "19=short"}, chunk_reply(drive.data).substr(0, 5 + kChunk / 2), 450},
        {"late", {"--fault", "19=late:300"}, chunk_reply(drive.data), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--root", drive.dir.path, "--max-frame", std::to_string(kFrame)};
        args.insert(args.end(), c.fault.begin(), c.fault.end());
        tavtest::Server server(args);
        Client line(server.port);
        ask_first_chunk(line);
        usleep(static_cast<useconds_t>(c.wait_ms) * 1000);
        const std::string got = line.take(c.expected.size() + 1, 1000);
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_TRUE(got == c.expected);   // 64 KiB: no dump of the bytes
        // The next request is answered as usual.
        line.request(8, "");
        EXPECT_EQ(line.take(3), "ACK");
    }
}

// A client that asks for a chunk and never reads it: the emulator, waiting
// to write the rest, still ends at once on SIGTERM.
TEST(TavserveReplies, EndsOnSigtermWhileAReplyWaitsUnread) {
    Drive drive;
    tavtest::Server server({"--root", drive.dir.path, "--max-frame", std::to_string(kFrame)});
    Client line(server.port);
    ask_first_chunk(line);
    usleep(300 * 1000);   // the emulator is in its write by now
    const auto start = std::chrono::steady_clock::now();
    const tavtest::RunResult r = server.stop();
    EXPECT_EQ(r.code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}   // namespace
