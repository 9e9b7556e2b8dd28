// The request/reply protocol and the per-process library state shared by the
// operations (listing, file operations, transfer).
#pragma once

#include <cstdint>
#include <string>

#include "posix/port.h"
#include "progress.h"

enum : uint8_t {
    PDA_CMD_GETDRIVES = 1,
    PDA_CMD_SETSPEED = 2,
    PDA_CMD_ERRORTEXT = 5,
    PDA_CMD_LINKOPEN = 6,
    PDA_CMD_LINKCLOSE = 7,
    PDA_CMD_LINKRESET = 8,
    PDA_CMD_LISTDIR = 9,
    PDA_CMD_DIRMAKE = 10,
    PDA_CMD_DIRREMOVE = 11,
    PDA_CMD_DRIVESTATUS = 12,
    PDA_CMD_ATTRIBUTES = 13,
    PDA_CMD_GETDATA = 14,
    PDA_CMD_TIMEDATE = 15,
    PDA_CMD_FILEOPEN = 16,
    PDA_CMD_FILECLOSE = 17,
    PDA_CMD_FILEREAD = 19,
    PDA_CMD_FILEWRITE = 20,
    PDA_CMD_FILEDELETE = 21,
    PDA_CMD_FILERENAME = 22,
    PDA_CMD_FILECOPY = 23,
};

struct pda_deviceinfo {
    uint8_t byte0 = 0;
    uint16_t value1 = 0;
    uint16_t value2 = 0;
    int32_t max_bps = 0;
    uint8_t value5 = 0;
    uint8_t size_unit = 0;
    uint16_t max_frame = 0;
    uint32_t codepage = 0;
    std::string text1;
    std::string text2;
};

// The device information of the last successful open-link exchange.
extern pda_deviceinfo link_info;

// One exchange. `text` is a NUL-terminated text sent as a counted string when
// raw_length is 0 (no payload when text is null), else raw_length raw bytes.
// When the status is 0 and want_reply is set, *reply receives the payload
// (length field of length_width bytes); otherwise *reply is left untouched.
// The caller holds the request lock, except during link set-up.
uint32_t link_transact(uint8_t command, const void *text, uint16_t raw_length, bool want_reply, int length_width,
                       std::string *reply);
// A chunk read: `text` as a counted string; the reply's payload (2-byte
// length) must hold exactly `count` bytes, which go straight into out. A
// reply of another size gives the bad-reply status, out then undefined.
uint32_t link_transact_read(uint8_t command, const char *text, void *out, size_t count);
// A chunk write: the payload is `text` as a counted string followed by the
// `size` bytes at data, sent from where they lie.
uint32_t link_transact_write(uint8_t command, const char *text, const void *data, size_t size);
uint32_t link_reply();
// One request frame as it is, with no look at the line before it: the
// header, `lead`, `body` sent from where it lies, and the end mark.
bool link_send_frame(uint8_t command, const std::string &lead, const void *body, size_t body_size);
// One reply by the deadline (grown by the line time of what comes): the
// code, and after "ACK" with width 1 or 2 a payload behind a length field of
// that width, into *payload when not null. 0 or the reply's status.
uint32_t link_read_reply(size_t width, int64_t deadline, std::string *payload);
// The device drops every handle it holds (reset and open the logical link,
// whose answer must describe the device as the link did). Handles given out
// before are dead from now on. 0 or a status. The caller holds the lock.
uint32_t link_reset_handles();
// Changes with every reset: handles opened before an older value are dead.
unsigned link_reset_generation();
uint32_t link_open(pda_deviceinfo *info);
void link_close();
uint32_t link_set_speed(int32_t bps);
uint32_t link_error_text(int32_t number, char *out);
bool link_is_linked();
void link_clear_linked();

// Parses a device-info payload into *info; false when it is too short.
bool link_parse_deviceinfo(const std::string &payload, pda_deviceinfo *info);

// Sequence number of the next frame (for tests).
uint8_t link_next_sequence();

// The device's form of an operation's path (conv_to_device); a refusal is
// shown on the progress display as the operation (progress code, or -1 for
// none) failing.
uint32_t device_path_of(const char *path, int32_t progress, std::string *out);
