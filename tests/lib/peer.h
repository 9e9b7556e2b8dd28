// A scripted device on a pseudo-terminal: a thread reads each request frame
// from the master side and answers with the bytes a responder returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavpeer {

struct Frame {
    uint8_t seq = 0;
    uint8_t cmd = 0;
    std::string payload;   // between the header and the closing '#'
    std::string raw;       // the whole frame as it came off the line
};

// Returns the bytes to answer with; an empty text answers nothing.
using Responder = std::function<std::string(const Frame &)>;

struct ScriptedPeer {
    explicit ScriptedPeer(Responder respond);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    std::vector<Frame> frames();       // requests received so far
    std::vector<uint8_t> commands();   // their command codes
    void clear();
    void send(const std::string &bytes);   // writes to the line unasked

    std::string path;   // the port to link to
private:
    void serve();
    Responder respond_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Frame> frames_;
    std::thread thread_;
};

std::string le16(unsigned v);
std::string le32(uint32_t v);
std::string counted(const std::string &text);
std::string ack();                                        // no payload
std::string ack(const std::string &payload, int width);   // payload behind a width-byte length
std::string nak();
std::string err(int number);
std::string entry(int attrib, int32_t size, int32_t mtime, const std::string &name);
std::string deviceinfo(int32_t max_bps = 9600, uint16_t max_frame = 1124, uint32_t codepage = 850,
                       uint8_t size_unit = 0, const std::string &text1 = "PEER", const std::string &text2 = "T2");

// Answers the link-level requests (reset, open, close, set speed, error text)
// as a well-behaved device does; returns "" for every other request.
std::string device(const Frame &f, const std::string &info = deviceinfo());

// A responder that answers link-level requests with `device` and everything
// else with `rest`.
Responder with_link(Responder rest, const std::string &info = deviceinfo());

}   // namespace tavpeer
