/*
 * Cuts a byte stream into request frames and turns replies into wire bytes. Received bytes gather
 * in the reader's buffer, and each take removes garbage up to a start byte, then one whole frame
 * if it has arrived. Since one feed can bring several frames, a caller repeats the take until it
 * returns false. In the other direction a Reply is built first and turned into bytes last, where
 * it can also be cut short.
 */
#include "frame.h"

#include <cstring>
#include <utility>

namespace {

const char kFrameStart = 0x22;
const size_t kHeaderSize = 7;

// Length of the complete frame at the start of buf, 0 when more bytes are
// needed, or -1 when the bytes there cannot start a frame.
long frame_size(const std::string &buf) {
    if (buf.size() >= 7 && (buf[5] != '*' || buf[6] != '*')) return -1;
    if (buf.size() >= 5) {
        size_t length = static_cast<unsigned char>(buf[3]) | static_cast<unsigned char>(buf[4]) << 8;
        // The length counts the closing '#', so even an empty payload has length 1. A payload of
        // three bytes has length 4 and makes a frame of 11 bytes.
        if (length == 0) return -1;
        if (buf.size() < kHeaderSize + length) return 0;
        return buf[kHeaderSize + length - 1] == '#' ? static_cast<long>(kHeaderSize + length) : -1;
    }
    return 0;
}

void skip_to_start(std::string &buf, size_t from) {
    size_t at = buf.find(kFrameStart, from);
    buf.erase(0, at == std::string::npos ? buf.size() : at);
}

}   // namespace

void frame_feed(FrameReader &reader, const unsigned char *bytes, size_t n) {
    reader.buf.append(reinterpret_cast<const char *>(bytes), n);
}

bool frame_take(FrameReader &reader, Request &request) {
    for (;;) {
        skip_to_start(reader.buf, 0);
        if (reader.buf.empty()) return false;
        long size = frame_size(reader.buf);
        if (size == 0) return false;
        if (size < 0) {
            // Searching from index 1 drops the false start byte; from 0 it would be found again
            // and the loop would never end.
            skip_to_start(reader.buf, 1);
            continue;
        }
        request.seq = static_cast<uint8_t>(reader.buf[1]);
        request.command = static_cast<uint8_t>(reader.buf[2]);
        request.payload = reader.buf.substr(kHeaderSize, static_cast<size_t>(size) - kHeaderSize - 1);
        reader.buf.erase(0, static_cast<size_t>(size));
        return true;
    }
}

bool frame_pending(const FrameReader &reader) { return !reader.buf.empty(); }

void frame_drop_partial(FrameReader &reader) {
    // The dropped frame may hide the start of the next one.
    skip_to_start(reader.buf, 1);
}

bool payload_text(const Request &request, std::string &text) {
    const std::string &p = request.payload;
    // The count must match exactly: "\x02AB" gives "AB", while a missing or surplus byte fails and
    // leaves text untouched.
    if (p.empty() || static_cast<unsigned char>(p[0]) != p.size() - 1) return false;
    text = p.substr(1);
    return true;
}

void put_le(std::string &out, uint64_t value, int width) {
    // Low byte first: 0x1234 with width 2 becomes 34 12.
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

Reply reply_ack() { return Reply{}; }

Reply reply_error(int32_t number) {
    Reply r;
    r.code = ReplyCode::err;
    r.error = number;
    return r;
}

Reply reply_payload(std::string payload, int width) {
    Reply r;
    r.width = width;
    r.payload = std::move(payload);
    return r;
}

std::string ack_head(const Reply &reply) {
    std::string out = "ACK";
    size_t n = reply.payload.size();
    // Width 1 can state at most 255 bytes; with width 2 a payload of 300 is announced as 2C 01.
    if (reply.width >= 1) out += static_cast<char>(n & 0xFF);
    if (reply.width == 2) out += static_cast<char>(n >> 8 & 0xFF);
    return out;
}

std::string reply_bytes(const Reply &reply, bool cut) {
    std::string out;
    switch (reply.code) {
    case ReplyCode::silent: return out;
    case ReplyCode::nak: out = "NAK"; break;
    case ReplyCode::badcode: out = "BAD"; break;
    case ReplyCode::err: {
        // The number travels as counted decimal text: -33 is sent as "ERR", a byte of 3, then
        // "-33".
        std::string number = std::to_string(reply.error);
        out = "ERR";
        out += static_cast<char>(number.size());
        out += number;
        break;
    }
    case ReplyCode::ack: {
        out = ack_head(reply);
        size_t n = reply.payload.size();
        // The length field still states the full size, so the receiver waits for bytes that never
        // come.
        if (cut && reply.width && n > 0) return out + reply.payload.substr(0, n / 2);
        out += reply.payload;
        if (cut && !reply.stream.empty()) return out + reply.stream.substr(0, reply.stream.size() / 2);
        out += reply.stream;
        break;
    }
    }
    // Replies with nothing to halve lose their last byte, so a bare "ACK" becomes "AC". Silent
    // replies have returned already, so out is not empty here.
    if (cut) out.pop_back();
    return out;
}
