// File transfer on the wire: chunk texts and sizes, percentages, retries,
// frame limits, and handles.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "wire_fixture.h"

using namespace tavpeer;
using wire::content;
using wire::counted_text;
using wire::reports;
using wire::Reports;

namespace {

struct TransferTest : wire::WireTest {};

// A device file served chunk by chunk; `fail(n)` says whether the n-th read
// request (from 0) is refused, and `reply_size(asked, n)` how many bytes a
// good reply carries.
struct ReadDevice {
    std::string data;
    std::function<bool(int)> fail = [](int) { return false; };
    std::function<size_t(size_t, int)> reply_size = [](size_t asked, int) { return asked; };
    size_t position = 0;
    int requests = 0;

    std::string operator()(const Frame &f) {
        if (f.cmd != 19) return ack();
        std::string text = counted_text(f);
        size_t asked = std::strtoul(text.substr(text.find(':') + 1).c_str(), nullptr, 10);
        int n = requests++;
        if (fail(n)) return err(-5);
        size_t size = reply_size(asked, n);
        std::string chunk = data.substr(position, size);
        chunk.resize(size, 'x');
        if (size == asked) position += asked;
        return ack(chunk, 2);
    }
};

std::vector<std::string> chunk_texts(ScriptedPeer &peer) {
    std::vector<std::string> texts;
    for (const auto &f : peer.frames()) {
        if (f.cmd == 19) texts.push_back(counted_text(f));
        if (f.cmd == 20) texts.push_back(f.payload.substr(1, static_cast<unsigned char>(f.payload[0])));
    }
    return texts;
}

const Reports kThreeChunks = {{8, 0}, {8, 40}, {8, 81}, {8, 100}};

TEST_F(TransferTest, ReadsInChunksOfTheFrameLimit) {
    ReadDevice device{content(2500)};
    ScriptedPeer peer(with_link(std::ref(device), deviceinfo(9600, 1124)));
    link(peer);
    std::string buffer(2500, '\0');
    ASSERT_EQ(pda_fileread("H1", 2500, buffer.data()), 0u);
    EXPECT_EQ(buffer, device.data);
    EXPECT_EQ(chunk_texts(peer), (std::vector<std::string>{"H1:1024", "H1:1024", "H1:452"}));
    EXPECT_EQ(reports(), kThreeChunks);
}

TEST_F(TransferTest, WritesInChunksOfTheFrameLimit) {
    std::string written;
    ScriptedPeer peer(with_link(
        [&](const Frame &f) {
            if (f.cmd == 20) written += f.payload.substr(1 + static_cast<unsigned char>(f.payload[0]));
            return ack();
        },
        deviceinfo(9600, 1124)));
    link(peer);
    const std::string data = content(2500);
    ASSERT_EQ(pda_filewrite("H1", 2500, data.data()), 0u);
    EXPECT_EQ(written, data);
    EXPECT_EQ(chunk_texts(peer), (std::vector<std::string>{"H1:1024", "H1:1024", "H1:452"}));
    EXPECT_EQ(reports(), kThreeChunks);
}

// Chunks of the largest frame arrive in many pieces and leave in partial
// writes: each must still land whole, in place, and go out whole.
TEST_F(TransferTest, LargestFramesMoveWholeBothWays) {
    const std::string data = content(300000);
    ReadDevice device{data};
    std::string written;
    ScriptedPeer peer(with_link(
        [&](const Frame &f) {
            if (f.cmd != 20) return device(f);
            written += f.payload.substr(1 + static_cast<unsigned char>(f.payload[0]));
            return ack();
        },
        deviceinfo(9600, 65535)));
    link(peer);
    std::string buffer(data.size(), '\0');
    ASSERT_EQ(pda_fileread("H1", static_cast<int32_t>(data.size()), buffer.data()), 0u);
    EXPECT_TRUE(buffer == data);
    ASSERT_EQ(pda_filewrite("H1", static_cast<int32_t>(data.size()), data.data()), 0u);
    EXPECT_TRUE(written == data);
    const std::vector<std::string> texts = chunk_texts(peer);
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts.front(), "H1:65435");
    EXPECT_EQ(texts.back(), "H1:38260");
}

TEST_F(TransferTest, EmptyTransfersSendNothing) {
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
    link(peer);
    char byte = 0;
    EXPECT_EQ(pda_fileread("H1", 0, &byte), 0u);
    EXPECT_EQ(pda_filewrite("H1", 0, &byte), 0u);
    EXPECT_EQ(pda_filewrite("H1", -5, &byte), 0u);
    EXPECT_TRUE(peer.frames().empty());
    EXPECT_EQ(reports(), (Reports{{8, 0}, {8, 0}, {8, 0}}));
}

TEST_F(TransferTest, ReadRetries) {
    const struct {
        const char *what;
        std::function<bool(int)> fail;
        std::function<size_t(size_t, int)> reply_size;
        uint32_t status;
        Reports reports;
        int requests;
    } cases[] = {
        {"second chunk fails twice",
         [](int n) { return n == 1 || n == 2; },
         nullptr,
         0,
         {{8, 0}, {8, 40}, {1, 1}, {1, 2}, {8, 81}, {8, 100}},
         5},
        {"always refused",
         [](int) { return true; },
         nullptr,
         static_cast<uint32_t>(-5),
         {{8, 0}, {1, 1}, {1, 2}, {1, 3}},
         4},
        // A reply of the wrong size may have moved the device on, and may
        // be another request's (22): a handle the library did not give out
        // cannot be opened again, so no retry.
        {"one byte short",
         [](int) { return false; },
         [](size_t asked, int n) { return n == 0 ? asked - 1 : asked; },
         PDA_ERR_BADREPLY,
         {{8, 0}, {22, 0}},
         1},
        {"always a byte too many",
         [](int) { return false; },
         [](size_t asked, int) { return asked + 1; },
         PDA_ERR_BADREPLY,
         {{8, 0}, {22, 0}},
         1},
    };
    for (const auto &c : cases) {
        ReadDevice device{content(2500), c.fail};
        if (c.reply_size) device.reply_size = c.reply_size;
        ScriptedPeer peer(with_link(std::ref(device), deviceinfo(9600, 1124)));
        link(peer);
        std::vector<char> buffer(2500, 'Z');
        EXPECT_EQ(pda_fileread("H1", 2500, buffer.data()), c.status) << c.what;
        EXPECT_EQ(reports(), c.reports) << c.what;
        EXPECT_EQ(device.requests, c.requests) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), device.data) << c.what;
        }
        pda_machine_unlink();
    }
}

TEST_F(TransferTest, WriteRetries) {
    int requests = 0;
    ScriptedPeer peer(with_link([&](const Frame &f) { return f.cmd == 20 && requests++ < 5 ? err(-39) : ack(); },
                                deviceinfo(9600, 1124)));
    link(peer);
    const std::string data = content(100);
    EXPECT_EQ(pda_filewrite("H1", 100, data.data()), static_cast<uint32_t>(-39));
    EXPECT_EQ(reports(), (Reports{{8, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}));
    EXPECT_EQ(chunk_texts(peer), std::vector<std::string>(4, "H1:100"));

    // Failures count in a row: a success in between starts them afresh.
    peer.clear();
    reports().clear();
    EXPECT_EQ(pda_filewrite("H1", 100, data.data()), 0u);
    EXPECT_EQ(reports(), (Reports{{8, 0}, {1, 1}, {8, 100}}));
}

// Frame limits that cannot carry a chunk with its request text fail at once.
TEST_F(TransferTest, FrameLimitsThatCannotWork) {
    const struct {
        const char *what;
        uint16_t max_frame;
        std::string handle;
    } cases[] = {
        {"max_frame 100", 100, "H1"},
        {"max_frame 0", 0, "H1"},
        {"request text of 128", 1124, std::string(123, 'h')},
        {"write frame over 16 bits", 65535, std::string(95, 'h')},
    };
    for (const auto &c : cases) {
        ScriptedPeer peer(with_link([](const Frame &) { return ack(); }, deviceinfo(9600, c.max_frame)));
        link(peer);
        std::vector<char> buffer(300);
        EXPECT_EQ(pda_fileread(c.handle.c_str(), 300, buffer.data()), 87u) << c.what;
        EXPECT_EQ(pda_filewrite(c.handle.c_str(), 300, buffer.data()), 87u) << c.what;
        EXPECT_TRUE(peer.frames().empty()) << c.what;
        EXPECT_TRUE(reports().empty()) << c.what;
        pda_machine_unlink();
    }
    // Just inside the limits.
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }, deviceinfo(9600, 101)));
    link(peer);
    const std::string handle(125, 'h');
    EXPECT_EQ(pda_filewrite(handle.c_str(), 3, "abc"), 0u);
    EXPECT_EQ(peer.frames().size(), 3u);
}

TEST_F(TransferTest, OpenAndCloseHandles) {
    ScriptedPeer peer(with_link([](const Frame &f) {
        if (f.cmd == 16) return counted_text(f) == "od,M:\\NEW.TXT" ? ack("H9", 1) : err(-33);
        if (f.cmd == 17) return counted_text(f) == "H9" ? err(-39) : ack();
        return ack();
    }));
    link(peer);
    char *handle = nullptr;
    EXPECT_EQ(pda_fileopen("M:\\MISSING", "rs", &handle), static_cast<uint32_t>(-33));
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(pda_fileopen("M:\\NEW.TXT", "od", &handle), 0u);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(handle, "H9");
    // A refused close still frees the handle (the sanitizer build sees a leak otherwise).
    EXPECT_EQ(pda_fileclose(handle), static_cast<uint32_t>(-39));
    EXPECT_EQ(reports(), (Reports{{13, 0}, {3, 13}, {13, 0}, {0, 13}, {14, 0}, {3, 14}}));
}

}   // namespace

// After a time-out or a garbled reply the device may have carried the chunk
// out. The library drains what comes late, closes the handle, opens the file
// again and gets back to its place: a read by reading again, a write by
// writing again from the start.
namespace {

// A device file with real handles: each open starts at 0 ("od" empties the
// file); `late(n)` and `garbled(n)` pick the chunk requests (from 0) whose
// answer comes after the time-out or as "BAD", carried out all the same.
struct HandleDevice {
    std::string file;
    std::function<bool(int)> late = [](int) { return false; };
    std::function<bool(int)> garbled = [](int) { return false; };
    std::map<std::string, size_t> handles;
    int opened = 0, chunks = 0;

    std::string operator()(const Frame &f) {
        std::string text = counted_text(f);
        if (f.cmd == 16) {
            if (text.rfind("od,", 0) == 0) file.clear();
            std::string h = "H" + std::to_string(++opened);
            handles[h] = 0;
            return ack(h, 1);
        }
        if (f.cmd == 17) return handles.erase(text) ? ack() : err(-65);
        std::string reply;
        if (f.cmd == 19) {
            size_t colon = text.find(':');
            size_t &pos = handles.at(text.substr(0, colon));
            size_t n = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
            reply = ack(file.substr(pos, n), 2);
            pos += n;
        } else if (f.cmd == 20) {
            size_t length = static_cast<unsigned char>(f.payload[0]);
            file += f.payload.substr(1 + length);
            reply = ack();
        } else {
            return ack();
        }
        int n = chunks++;
        if (late(n)) std::this_thread::sleep_for(std::chrono::milliseconds(700));   // time-out: 500 ms
        return garbled(n) ? "BAD" : reply;
    }
};

// The bytes of a frame after its start byte and sequence number.
std::string frame_tail(int cmd, const std::string &payload) {
    return std::string(1, static_cast<char>(cmd)) + le16(static_cast<unsigned>(payload.size() + 1)) + "**" + payload +
           "#";
}

// The requests of the transfer itself: the error-text questions that bring
// the line back in step are left out.
std::vector<std::string> transfer_tails(ScriptedPeer &peer) {
    std::vector<std::string> out;
    for (const auto &f : peer.frames())
        if (f.cmd != 5) out.push_back(f.raw.substr(2));
    return out;
}

std::string write_payload(const std::string &handle, const std::string &data) {
    std::string text = handle + ":" + std::to_string(data.size());
    return std::string(1, static_cast<char>(text.size())) + text + data;
}

TEST_F(TransferTest, ReadGetsBackInStepAfterALateReply) {
    HandleDevice device;
    device.file = content(2500);
    device.late = [](int n) { return n == 1; };
    // At 115200 bit/s a chunk's line time adds 90 ms to the time-out.
    ScriptedPeer peer(with_link(std::ref(device), deviceinfo(115200, 1124)));
    link(peer);
    char *handle = nullptr;
    ASSERT_EQ(pda_fileopen("M:\\F", "rs", &handle), 0u);
    std::string buffer(2500, '\0');
    reports().clear();
    EXPECT_EQ(pda_fileread(handle, 2500, buffer.data()), 0u);
    EXPECT_EQ(pda_fileclose(handle), 0u);
    EXPECT_TRUE(buffer == device.file);
    // Back in step, the line is careful: chunk sizes take turns, so that an
    // answer that comes twice shows by its size.
    EXPECT_EQ(transfer_tails(peer), (std::vector<std::string>{
                                        frame_tail(16, counted("rs,M:\\F")),
                                        frame_tail(19, counted("H1:1024")),
                                        frame_tail(19, counted("H1:1024")),   // answered late
                                        frame_tail(17, counted("H1")),
                                        frame_tail(16, counted("rs,M:\\F")),
                                        frame_tail(19, counted("H2:1024")),   // read again
                                        frame_tail(19, counted("H2:1023")),
                                        frame_tail(19, counted("H2:453")),
                                        frame_tail(17, counted("H2")),
                                    }));
    EXPECT_EQ(reports(), (Reports{{8, 0}, {8, 40}, {1, 1}, {8, 81}, {8, 100}, {14, 0}, {0, 14}}));
}

TEST_F(TransferTest, WriteStartsAgainAfterAGarbledReply) {
    HandleDevice device;
    device.garbled = [](int n) { return n == 1; };
    ScriptedPeer peer(with_link(std::ref(device), deviceinfo(9600, 1124)));
    link(peer);
    const std::string data = content(2500);
    char *handle = nullptr;
    ASSERT_EQ(pda_fileopen("M:\\F", "od", &handle), 0u);
    reports().clear();
    EXPECT_EQ(pda_filewrite(handle, 2500, data.data()), 0u);
    EXPECT_EQ(pda_fileclose(handle), 0u);
    EXPECT_TRUE(device.file == data);
    EXPECT_EQ(transfer_tails(peer), (std::vector<std::string>{
                                        frame_tail(16, counted("od,M:\\F")),
                                        frame_tail(20, write_payload("H1", data.substr(0, 1024))),
                                        frame_tail(20, write_payload("H1", data.substr(1024, 1024))),   // "BAD"
                                        frame_tail(17, counted("H1")),
                                        frame_tail(16, counted("od,M:\\F")),
                                        frame_tail(20, write_payload("H2", data.substr(0, 1024))),
                                        frame_tail(20, write_payload("H2", data.substr(1024, 1024))),
                                        frame_tail(20, write_payload("H2", data.substr(2048))),
                                        frame_tail(17, counted("H2")),
                                    }));
    // The garbled reply is bytes out of step: reported.
    EXPECT_EQ(reports(), (Reports{{8, 0}, {8, 40}, {22, 0}, {1, 1}, {8, 81}, {8, 100}, {14, 0}, {0, 14}}));
}

// Whatever the device sent before a request (a reply that came after its
// time-out) is thrown away: the request reads its own answer.
TEST_F(TransferTest, StaleInputIsNotTakenForTheNextAnswer) {
    ScriptedPeer peer(with_link([](const Frame &) { return nak(); }));
    link(peer);
    peer.send("ACK");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pda_dir_make("M:\\X"), PDA_ERR_NAK);
}

}   // namespace
