#include "handlers.h"

#include "devfs.h"
#include "errors.h"

#include <cerrno>
#include <cstdlib>

namespace {

std::string device_information(const ServeOptions &o) {
    std::string p;
    put_le(p, 0, 1);  // byte0
    put_le(p, 0, 2);  // value1
    put_le(p, 0, 2);  // value2
    put_le(p, static_cast<uint32_t>(o.max_bps), 4);
    put_le(p, 0, 1);  // value5
    put_le(p, o.size_unit, 1);
    put_le(p, o.max_frame, 2);
    put_le(p, o.codepage, 4);
    put_le(p, o.text1.size(), 1);
    p += o.text1;
    put_le(p, o.text2.size(), 1);
    p += o.text2;
    return p;
}

Outcome set_speed(Device &dev, const std::string &text) {
    long long bps;
    if (!parse_decimal(text, bps) || bps < 1 || bps > dev.opts.max_bps || (dev.line && !line_speed_supported(*dev.line, static_cast<long>(bps))))
        return {reply_error(DEV_ERR_REQUEST)};
    dev.current_bps = static_cast<long>(bps);
    return {reply_ack(), static_cast<long>(bps)};
}

Reply error_text(const std::string &text) {
    long long number;
    if (!parse_decimal(text, number) || number >= 0) return reply_error(DEV_ERR_REQUEST);
    const char *t = number >= INT32_MIN ? dev_error_text(static_cast<int32_t>(number)) : nullptr;
    return reply_payload(t ? t : "Unknown error");
}

}  // namespace

bool parse_decimal(const std::string &text, long long &value) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() > 19) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    value = strtoll(text.c_str(), nullptr, 10);
    return true;
}

Outcome handle_request(Device &dev, const Request &rq) {
    std::string text;
    bool counted = payload_text(rq, text);
    switch (rq.command) {
    case CMD_LINKRESET:
        device_close_handles(dev);
        return {reply_ack()};
    case CMD_LINKOPEN:
        return {reply_payload(device_information(dev.opts))};
    case CMD_LINKCLOSE: {
        device_close_handles(dev);
        // The next caller starts at the initial rate again.
        long back = dev.current_bps != 9600 ? 9600 : 0;
        dev.current_bps = 9600;
        return {reply_ack(), back, true};
    }
    case CMD_SETSPEED:
        if (!counted) return {reply_error(DEV_ERR_REQUEST)};
        return set_speed(dev, text);
    case CMD_ERRORTEXT:
        return {counted ? error_text(text) : reply_error(DEV_ERR_REQUEST)};
    case CMD_GETDRIVES:
        return {devfs_drive_list(dev)};
    case CMD_FILEWRITE:
        return {devfs_write(dev, rq.payload)};
    case CMD_LISTDIR:
    case CMD_DIRMAKE:
    case CMD_DIRREMOVE:
    case CMD_DRIVESTATUS:
    case CMD_ATTRIBUTES:
    case CMD_GETDATA:
    case CMD_TIMEDATE:
    case CMD_FILEOPEN:
    case CMD_FILECLOSE:
    case CMD_FILEREAD:
    case CMD_FILEDELETE:
    case CMD_FILERENAME:
    case CMD_FILECOPY:
        break;
    default: {
        Reply nak;
        nak.code = ReplyCode::nak;
        return {nak};
    }
    }
    if (!counted) return {reply_error(DEV_ERR_REQUEST)};
    switch (rq.command) {
    case CMD_LISTDIR: return {devfs_list(dev, text)};
    case CMD_DIRMAKE: return {devfs_mkdir(dev, text)};
    case CMD_DIRREMOVE: return {devfs_rmdir(dev, text)};
    case CMD_DRIVESTATUS: return {devfs_drive_status(dev, text)};
    case CMD_ATTRIBUTES: return {devfs_attributes(dev, text)};
    case CMD_GETDATA: return {devfs_entry(dev, text)};
    case CMD_TIMEDATE: return {devfs_time(dev, text)};
    case CMD_FILEOPEN: return {devfs_open(dev, text)};
    case CMD_FILECLOSE: return {devfs_close(dev, text)};
    case CMD_FILEREAD: return {devfs_read(dev, text)};
    case CMD_FILEDELETE: return {devfs_delete(dev, text)};
    case CMD_FILERENAME: return {devfs_rename(dev, text)};
    default: return {devfs_copy(dev, text)};
    }
}
