#include "handlers.h"

#include "devfs.h"
#include "errors.h"

#include <cerrno>
#include <cstdlib>

namespace {

std::string device_information(const ServeOptions &o) {
    std::string p;
    put_le(p, 0, 1);   // byte0
    put_le(p, 0, 2);   // value1
    put_le(p, 0, 2);   // value2
    put_le(p, static_cast<uint32_t>(o.max_bps), 4);
    put_le(p, 0, 1);   // value5
    put_le(p, o.size_unit, 1);
    put_le(p, o.max_frame, 2);
    put_le(p, o.codepage, 4);
    put_le(p, o.text1.size(), 1);
    p += o.text1;
    put_le(p, o.text2.size(), 1);
    p += o.text2;
    return p;
}

Outcome link_reset(Device &dev, const Request &, const std::string &) {
    // Unlike link_close, a reset leaves the rate alone and does not report the link as closed.
    device_close_handles(dev);
    return {reply_ack()};
}

Outcome link_open(Device &dev, const Request &, const std::string &) {
    return {reply_payload(device_information(dev.opts))};
}

Outcome link_close(Device &dev, const Request &, const std::string &) {
    device_close_handles(dev);
    // The next caller starts at the initial rate again.
    long back = dev.current_bps != 9600 ? 9600 : 0;
    // Overwritten only after back is worked out from the old rate: at 19200 the outcome asks for
    // 9600, while at 9600 it holds 0, meaning no switch.
    dev.current_bps = 9600;
    return {reply_ack(), back, true};
}

Outcome set_speed(Device &dev, const Request &, const std::string &text) {
    long long bps;
    if (!parse_decimal(text, bps) || bps < 1 || bps > dev.opts.max_bps ||
        (dev.line && !line_speed_supported(*dev.line, static_cast<long>(bps))))
        return {reply_error(DEV_ERR_REQUEST)};
    dev.current_bps = static_cast<long>(bps);
    return {reply_ack(), static_cast<long>(bps)};
}

Outcome error_text(Device &, const Request &, const std::string &text) {
    long long number;
    if (!parse_decimal(text, number) || number >= 0) return {reply_error(DEV_ERR_REQUEST)};
    // Numbers below INT32_MIN are not cast, which could turn them into another valid error number;
    // "-3000000000" gets the "Unknown error" text.
    const char *t = number >= INT32_MIN ? dev_error_text(static_cast<int32_t>(number)) : nullptr;
    return {reply_payload(t ? t : "Unknown error")};
}

Outcome drive_list(Device &dev, const Request &, const std::string &) { return {devfs_drive_list(dev)}; }

// A write's payload is a counted handle text followed by the data.
Outcome file_write(Device &dev, const Request &rq, const std::string &) { return {devfs_write(dev, rq.payload)}; }

// A request answered from its counted text alone.
template <Reply (*answer)(Device &, const std::string &)>
Outcome by_text(Device &dev, const Request &, const std::string &text) {
    return {answer(dev, text)};
}

// Every command the device knows; any other is answered "NAK". A command
// whose payload must be a counted text gets "ERR" for any other payload.
struct Command {
    uint8_t code;
    bool counted;
    Outcome (*answer)(Device &dev, const Request &request, const std::string &text);
};

// CMD_FILEWRITE must stay uncounted: its data follows the handle text, so payload_text would find
// more bytes than the count says and refuse it.
constexpr Command kCommands[] = {
    {CMD_LINKRESET, false, link_reset},
    {CMD_LINKOPEN, false, link_open},
    {CMD_LINKCLOSE, false, link_close},
    {CMD_SETSPEED, true, set_speed},
    {CMD_ERRORTEXT, true, error_text},
    {CMD_GETDRIVES, false, drive_list},
    {CMD_FILEWRITE, false, file_write},
    {CMD_LISTDIR, true, by_text<devfs_list>},
    {CMD_DIRMAKE, true, by_text<devfs_mkdir>},
    {CMD_DIRREMOVE, true, by_text<devfs_rmdir>},
    {CMD_DRIVESTATUS, true, by_text<devfs_drive_status>},
    {CMD_ATTRIBUTES, true, by_text<devfs_attributes>},
    {CMD_GETDATA, true, by_text<devfs_entry>},
    {CMD_TIMEDATE, true, by_text<devfs_time>},
    {CMD_FILEOPEN, true, by_text<devfs_open>},
    {CMD_FILECLOSE, true, by_text<devfs_close>},
    {CMD_FILEREAD, true, by_text<devfs_read>},
    {CMD_FILEDELETE, true, by_text<devfs_delete>},
    {CMD_FILERENAME, true, by_text<devfs_rename>},
    {CMD_FILECOPY, true, by_text<devfs_copy>},
};

}   // namespace

bool parse_decimal(const std::string &text, long long &value) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    // Refuses "" and "-", which have no digits. The 19 characters include the sign; nineteen nines
    // still pass, and strtoll then returns LLONG_MAX, so callers need their own range check.
    if (i == text.size() || text.size() > 19) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    value = strtoll(text.c_str(), nullptr, 10);
    return true;
}

Outcome handle_request(Device &dev, const Request &rq) {
    for (const Command &command : kCommands) {
        if (command.code != rq.command) continue;
        std::string text;
        if (command.counted && !payload_text(rq, text)) return {reply_error(DEV_ERR_REQUEST)};
        return command.answer(dev, rq, text);
    }
    // Reached when no table entry matches, for example for code 18.
    Reply nak;
    nak.code = ReplyCode::nak;
    return {nak};
}
