// The request/reply protocol: frames, reply classification and the
// link-level commands.
#include "link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "decimal.h"
#include "pda.h"
#include "posix/conv.h"
#include "step.h"
#include "syserr.h"
#include "trace.h"

pda_deviceinfo link_info;

namespace {

uint8_t g_sequence = 0;
bool g_linked = false;
unsigned g_reset_generation = 0;

constexpr size_t kHeader = 7;
constexpr size_t kMaxCounted = 255;

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}   // namespace

uint8_t link_next_sequence() { return g_sequence; }
bool link_is_linked() { return g_linked; }
void link_clear_linked() { g_linked = false; }

namespace {

// The reply code, and for "ERR" the device's number, by the exchange's
// deadline, which grows by the line time of the error text once its length
// is known.
uint32_t reply_code(int64_t &deadline) {
    char code[3];
    if (!link_receive_by(code, 3, deadline)) return PDA_ERR_TIMEOUT;
    if (memcmp(code, "ACK", 3) == 0) return 0;
    if (memcmp(code, "NAK", 3) == 0) return PDA_ERR_NAK;
    if (memcmp(code, "ERR", 3) != 0) return PDA_ERR_BADREPLY;
    unsigned char length = 0;
    char text[kMaxCounted + 1];
    if (!link_receive_by(&length, 1, deadline)) return PDA_ERR_TIMEOUT;
    deadline += link_line_ms(length);
    if (!link_receive_by(text, length, deadline)) return PDA_ERR_TIMEOUT;
    text[length] = '\0';
    const int32_t number = tav::parse_decimal(text);
    // An error reply must never read as success.
    if (number == 0) return PDA_ERR_BADREPLY;
    return static_cast<uint32_t>(number);
}

// The reply's deadline: the time-out and the line time of the code and the
// length field; a payload adds its own line time once its size is known.
int64_t reply_deadline(size_t length_width) { return link_deadline(3 + length_width); }

}   // namespace

uint32_t link_reply() {
    int64_t deadline = reply_deadline(0);
    return reply_code(deadline);
}

bool link_send_frame(uint8_t command, const std::string &lead, const void *body, size_t body_size) {
    const size_t length = lead.size() + body_size + 1;
    std::string head;
    head.reserve(kHeader + lead.size());
    head += '"';
    head += static_cast<char>(g_sequence++);
    head += static_cast<char>(command);
    head += static_cast<char>(length & 0xFF);
    head += static_cast<char>((length >> 8) & 0xFF);
    head += "**";
    head += lead;
    static const char end = '#';
    return link_send_parts(head.data(), head.size(), body, body_size, &end, 1);
}

uint32_t link_read_reply(size_t width, int64_t deadline, std::string *payload) {
    uint32_t status = reply_code(deadline);
    if (status != 0 || width == 0) return status;
    unsigned char field[2] = {0, 0};
    if (!link_receive_by(field, width, deadline)) return PDA_ERR_TIMEOUT;
    std::string body(width == 2 ? le16(field) : field[0], '\0');
    deadline += link_line_ms(body.size());
    if (!body.empty() && !link_receive_by(body.data(), body.size(), deadline)) return PDA_ERR_TIMEOUT;
    if (payload) *payload = std::move(body);
    return 0;
}

namespace {

// Sends one request frame, once the line is in step for it (step.cpp):
// whatever came in before the request cannot be its answer, and a line in
// doubt is brought back in step first. 0, or the status that kept the
// request from going out.
uint32_t send_request(uint8_t command, const std::string &lead, const void *body, size_t body_size) {
    if (uint32_t status = step_before_request(command, lead)) return status;
    return link_send_frame(command, lead, body, body_size) ? 0 : PDA_ERR_TIMEOUT;
}

// The counted-string form of a text, or empty when it is too long.
bool counted(const char *text, std::string *out) {
    const size_t n = strlen(text);
    if (n > kMaxCounted) return false;
    out->assign(1, static_cast<char>(n));
    out->append(text, n);
    return true;
}

}   // namespace

uint32_t link_transact(uint8_t command, const void *text, uint16_t raw_length, bool want_reply, int length_width,
                       std::string *reply) {
    std::string lead;
    if (text && raw_length == 0) {
        if (!counted(static_cast<const char *>(text), &lead)) return tav::kStatusTooLong;
    } else if (text) {
        if (raw_length == 0xFFFF) return tav::kStatusTooLong;
        lead.assign(static_cast<const char *>(text), raw_length);
    }
    const size_t width = !want_reply ? 0 : length_width == 2 ? 2 : 1;
    uint32_t status = send_request(command, lead, nullptr, 0);
    if (status == 0) {
        std::string body;
        status = link_read_reply(width, reply_deadline(width), &body);
        step_after_reply(command, status);
        if (status == 0 && want_reply) *reply = std::move(body);
    }
    TRACE("link_transact", "transact return: %d", static_cast<int>(status));
    return status;
}

uint32_t link_transact_read(uint8_t command, const char *text, void *out, size_t count) {
    std::string lead;
    if (!counted(text, &lead)) return tav::kStatusTooLong;
    uint32_t status = send_request(command, lead, nullptr, 0);
    if (status == 0) {
        // The size is known: the whole reply has one deadline from the start.
        int64_t deadline = reply_deadline(2) + link_line_ms(count);
        unsigned char field[2];
        status = reply_code(deadline);
        if (status == 0 && !link_receive_by(field, 2, deadline)) {
            status = PDA_ERR_TIMEOUT;
        } else if (status == 0 && le16(field) != count) {
            // Another size than asked for: possibly another request's
            // answer. Its bytes are left for the line to be brought back in
            // step before the next request.
            status = PDA_ERR_BADREPLY;
        } else if (status == 0 && count > 0 && !link_receive_by(out, count, deadline)) {
            status = PDA_ERR_TIMEOUT;
        }
        step_after_reply(command, status);
    }
    TRACE("link_transact", "transact return: %d", static_cast<int>(status));
    return status;
}

uint32_t link_transact_write(uint8_t command, const char *text, const void *data, size_t size) {
    std::string lead;
    if (!counted(text, &lead)) return tav::kStatusTooLong;
    if (lead.size() + size >= 0xFFFF) return tav::kStatusTooLong;
    uint32_t status = send_request(command, lead, data, size);
    if (status == 0) {
        status = link_reply();
        step_after_reply(command, status);
    }
    TRACE("link_transact", "transact return: %d", static_cast<int>(status));
    return status;
}

bool link_parse_deviceinfo(const std::string &payload, pda_deviceinfo *info) {
    const auto *p = reinterpret_cast<const unsigned char *>(payload.data());
    const size_t n = payload.size();
    if (n < 18) return false;
    const size_t len1 = p[17];
    if (n < 18 + len1 + 1) return false;
    const size_t len2 = p[18 + len1];
    if (n < 19 + len1 + len2) return false;
    info->byte0 = p[0];
    info->value1 = le16(p + 1);
    info->value2 = le16(p + 3);
    info->max_bps = static_cast<int32_t>(le32(p + 5));
    info->value5 = p[9];
    info->size_unit = p[10];
    info->max_frame = le16(p + 11);
    info->codepage = le32(p + 13);
    info->text1.assign(payload, 18, len1);
    info->text2.assign(payload, 19 + len1, len2);
    return true;
}

uint32_t link_open(pda_deviceinfo *info) {
    uint32_t status = link_transact(PDA_CMD_LINKRESET, nullptr, 0, false, 1, nullptr);
    if (status != 0) {
        TRACE("link_open", "Logical link not resetable\n");
        return status;
    }
    std::string reply;
    status = link_transact(PDA_CMD_LINKOPEN, nullptr, 0, true, 1, &reply);
    if (status == 0 && !link_parse_deviceinfo(reply, info)) status = PDA_ERR_BADREPLY;
    if (status != 0) {
        TRACE("link_open", "Logical link NOT open\n");
        return status;
    }
    g_linked = true;
    step_link_opened();
    return 0;
}

uint32_t link_reset_handles() {
    uint32_t status = link_transact(PDA_CMD_LINKRESET, nullptr, 0, false, 1, nullptr);
    // The device acknowledges every reset: a device error for one is another
    // request's answer, doubled or late. Asked again once the line is back in
    // step.
    if (static_cast<int32_t>(status) < 0) {
        step_note_doubt();
        status = link_transact(PDA_CMD_LINKRESET, nullptr, 0, false, 1, nullptr);
    }
    std::string reply;
    if (status == 0) status = link_transact(PDA_CMD_LINKOPEN, nullptr, 0, true, 1, &reply);
    // The device describes itself as it did at link: an answer that differs
    // belongs to another request.
    pda_deviceinfo info;
    if (status == 0 && (!link_parse_deviceinfo(reply, &info) || info.max_frame != link_info.max_frame ||
                        info.max_bps != link_info.max_bps || info.codepage != link_info.codepage ||
                        info.text1 != link_info.text1 || info.text2 != link_info.text2)) {
        status = PDA_ERR_BADREPLY;
        step_note_doubt();
    }
    if (status == 0) ++g_reset_generation;
    TRACE("link_reset_handles", "reset return: %d", static_cast<int>(status));
    return status;
}

unsigned link_reset_generation() { return g_reset_generation; }

void link_close() {
    if (link_lock() != 0) return;
    if (g_linked && link_transact(PDA_CMD_LINKCLOSE, nullptr, 0, false, 1, nullptr) == 0) g_linked = false;
    link_unlock();
}

uint32_t link_set_speed(int32_t bps) {
    char text[16];
    snprintf(text, sizeof text, "%d", bps);
    const uint32_t status = link_transact(PDA_CMD_SETSPEED, text, 0, false, 1, nullptr);
    if (status == 0) port_set_speed(bps);
    return status;
}

uint32_t link_error_text(int32_t number, char *out) {
    if (number < 0) {
        char text[16];
        snprintf(text, sizeof text, "%d", number);
        if (uint32_t locked = link_lock()) return locked;
        lib_progress(PDA_PG_ERRORTEXT, 0);
        std::string reply;
        uint32_t status = 0;
        // A text followed by stray bytes may be the answer of a request before
        // it (an open's late handle shown as a message): asked once more, the
        // line back in step first.
        for (int round = 0; round < 2; ++round) {
            status = link_transact(PDA_CMD_ERRORTEXT, text, 0, true, 1, &reply);
            if (!step_answer_followed()) break;
            status = PDA_ERR_BADREPLY;
        }
        if (status == 0) {
            // The reply's own length byte keeps it within 255; a NUL inside ends it.
            const size_t n = strnlen(reply.c_str(), 255);
            memcpy(out, reply.data(), n);
            out[n] = '\0';
        }
        link_unlock();
        lib_progress(PDA_PG_DONE, PDA_PG_ERRORTEXT);
        return status;
    }
    const char *fixed = "Unknown error";
    if (static_cast<uint32_t>(number) == PDA_ERR_NAK) fixed = "remote denied knowing sent command";
    else if (static_cast<uint32_t>(number) == PDA_ERR_TIMEOUT) fixed = "Time-out; remote did not respond";
    else if (static_cast<uint32_t>(number) == PDA_ERR_PORTBUSY) fixed = "port is in use by another program";
    else if (static_cast<uint32_t>(number) == PDA_ERR_BADREPLY)
        fixed = "the device sent a reply this library does not know";
    strcpy(out, fixed);
    return 0;
}

uint32_t device_path_of(const char *path, int32_t progress, std::string *out) {
    const uint32_t status = conv_to_device(path, out);
    if (status != 0 && progress >= 0) {
        lib_progress(progress, 0);
        lib_progress(PDA_PG_FAILED, progress);
    }
    return status;
}
