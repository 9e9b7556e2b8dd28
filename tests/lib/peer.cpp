#include "peer.h"

#include "lockdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace tavpeer {

namespace {

// Here n is the total length wanted in out, including what it already holds: with 1 byte present
// and n of 7, six more are read. The 50 ms poll lets the thread notice stop while the line is
// quiet.
bool read_exact(int fd, std::string *out, size_t n, const std::atomic<bool> &stop) {
    while (out->size() < n) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, 50);
        if (stop) return false;
        if (r <= 0) continue;
        char buf[4096];
        // Reading no more than is still wanted leaves the start of the next frame in the terminal.
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out->size()));
        if (got > 0) out->append(buf, static_cast<size_t>(got));
        else if (got < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return false;
    }
    return true;
}

}   // namespace

ScriptedPeer::ScriptedPeer(Responder respond) : respond_(std::move(respond)) {
    tavtest::use_private_lock_dir();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("pty");
    path = ptsname(master_);
    // Holding the slave open keeps the master from seeing hang-ups between links.
    slave_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode turns off echo and character translation, which would alter binary frames.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // The thread starts last because it uses the terminal at once.
    thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    // The thread must finish before the descriptors are closed, since it may still be polling the
    // master.
    thread_.join();
    close(slave_);
    close(master_);
}

void ScriptedPeer::serve() {
    while (!stop_) {
        std::string start;
        if (!read_exact(master_, &start, 1, stop_)) return;
        // Bytes before an opening quote are skipped, which finds the next frame after stray input.
        if (start[0] != '"') continue;
        std::string head = start;
        if (!read_exact(master_, &head, 7, stop_)) return;
        // The length is little-endian, so 0x2C 0x01 means 300. The casts keep bytes from 0x80 up
        // from turning negative.
        const size_t length = static_cast<unsigned char>(head[3]) | (static_cast<unsigned char>(head[4]) << 8);
        std::string rest;
        if (!read_exact(master_, &rest, length, stop_)) return;
        Frame f;
        f.seq = static_cast<uint8_t>(head[1]);
        f.cmd = static_cast<uint8_t>(head[2]);
        // The length includes one trailing byte that is not payload: a length of 5 yields 4 bytes,
        // and 0 yields none.
        f.payload = rest.substr(0, length ? length - 1 : 0);
        f.raw = head + rest;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(f);
        }
        // The lock is released by now, so a responder may itself call frames().
        const std::string answer = respond_(f);
        if (!answer.empty()) send(answer);
    }
}

void ScriptedPeer::send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (errno != EAGAIN && errno != EINTR) return;
    }
}

std::vector<Frame> ScriptedPeer::frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<uint8_t> ScriptedPeer::commands() {
    std::vector<uint8_t> out;
    for (const auto &f : frames()) out.push_back(f.cmd);
    return out;
}

void ScriptedPeer::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string counted(const std::string &text) { return std::string(1, static_cast<char>(text.size())) + text; }
std::string ack() { return "ACK"; }
std::string ack(const std::string &payload, int width) {
    return "ACK" +
           (width == 2 ? le16(static_cast<unsigned>(payload.size()))
                       : std::string(1, static_cast<char>(payload.size()))) +
           payload;
}
std::string nak() { return "NAK"; }
std::string err(int number) { return "ERR" + counted(std::to_string(number)); }

// The fixed part takes 2 + 4 + 4 + 1 = 11 bytes before the name; tests that cut records short rely
// on these offsets.
std::string entry(int attrib, int32_t size, int32_t mtime, const std::string &name) {
    return le16(static_cast<unsigned>(attrib) & 0xFFFF) + le32(static_cast<uint32_t>(size)) +
           le32(static_cast<uint32_t>(mtime)) + counted(name);
}

std::string deviceinfo(int32_t max_bps, uint16_t max_frame, uint32_t codepage, uint8_t size_unit,
                       const std::string &text1, const std::string &text2) {
    std::string p;
    p += '\x01';         // byte0
    p += le16(0x0102);   // value1
    p += le16(0x0304);   // value2
    p += le32(static_cast<uint32_t>(max_bps));
    p += '\x05';   // value5
    p += static_cast<char>(size_unit);
    p += le16(max_frame);
    p += le32(codepage);
    return p + counted(text1) + counted(text2);
}

std::string device(const Frame &f, const std::string &info) {
    switch (f.cmd) {
    case 8:
    case 7:
    case 2: return ack();
    case 6: return ack(info, 1);
    case 5: return ack("device says " + f.payload.substr(1), 1);
    default: return "";
    }
}

Responder with_link(Responder rest, const std::string &info) {
    // Both values are captured by copy, as the responder outlives this call.
    return [rest, info](const Frame &f) {
        std::string a = device(f, info);
        return a.empty() ? rest(f) : a;
    };
}

}   // namespace tavpeer
