// Request frames as they arrive, and replies as they leave.
#pragma once

#include <cstdint>
#include <string>

// The request codes.
enum : uint8_t {
    CMD_GETDRIVES = 1,
    CMD_SETSPEED = 2,
    CMD_ERRORTEXT = 5,
    CMD_LINKOPEN = 6,
    CMD_LINKCLOSE = 7,
    CMD_LINKRESET = 8,
    CMD_LISTDIR = 9,
    CMD_DIRMAKE = 10,
    CMD_DIRREMOVE = 11,
    CMD_DRIVESTATUS = 12,
    CMD_ATTRIBUTES = 13,
    CMD_GETDATA = 14,
    CMD_TIMEDATE = 15,
    CMD_FILEOPEN = 16,
    CMD_FILECLOSE = 17,
    CMD_FILEREAD = 19,
    CMD_FILEWRITE = 20,
    CMD_FILEDELETE = 21,
    CMD_FILERENAME = 22,
    CMD_FILECOPY = 23,
};

struct Request {
    uint8_t seq = 0;
    uint8_t command = 0;
    std::string payload;   // the bytes between "**" and '#'
};

// Bytes received but not yet taken as a frame. Garbage before a frame start
// and frames with a broken header or end are skipped.
struct FrameReader {
    std::string buf;
};

void frame_feed(FrameReader &reader, const unsigned char *bytes, size_t n);
// Takes the next complete frame; false when none is complete yet.
bool frame_take(FrameReader &reader, Request &request);
// Whether part of a frame is waiting for more bytes.
bool frame_pending(const FrameReader &reader);
// Drops a partial frame (the sender paused in the middle of it).
void frame_drop_partial(FrameReader &reader);

// The text of a counted-string payload; false when the payload is not one.
bool payload_text(const Request &request, std::string &text);

enum class ReplyCode { ack, nak, err, badcode, silent };

struct Reply {
    ReplyCode code = ReplyCode::ack;
    int32_t error = 0;   // for err
    int width = 0;       // length field of the payload: 0 (none), 1 or 2
    std::string payload;
    std::string stream;   // bytes that follow "ACK" outside any payload
};

Reply reply_ack();
Reply reply_error(int32_t number);
Reply reply_payload(std::string payload, int width = 1);

// Appends a little-endian number of `width` bytes.
void put_le(std::string &out, uint64_t value, int width);

// The bytes of a reply on the wire; `cut` leaves the reply incomplete.
std::string reply_bytes(const Reply &reply, bool cut = false);
// The bytes of a whole "ACK" reply before its payload: the code and the
// length field. The payload and the stream follow as they are.
std::string ack_head(const Reply &reply);
