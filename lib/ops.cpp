// The file and directory operations that take one exchange each, and the
// drive queries.
#include <cstring>
#include <string>

#include "link.h"
#include "pda.h"
#include "records.h"
#include "settle.h"
#include "step.h"
#include "syserr.h"
#include "transfer.h"

namespace {

// device_path_of treats a negative progress code as silent too.
constexpr int32_t kNoProgress = -1;

// What settles an exchange whose answer was in doubt (settle.cpp); null
// for requests that change nothing that could be lost.
using Settle = uint32_t (*)(uint8_t command, const std::string &text, uint32_t status);

// One exchange under the request lock, with the start and end reports of
// `progress` unless it is kNoProgress; `payload` and `reply` null when there
// is none.
uint32_t one_exchange(uint8_t command, int32_t progress, const char *payload, std::string *reply,
                      Settle settle = nullptr) {
    uint32_t status = link_lock();
    if (status != 0) return status;
    if (progress != kNoProgress) lib_progress(progress, 0);
    status = link_transact(command, payload, 0, reply != nullptr, 1, reply);
    if (settle && step_confirm_change()) status = settle(command, payload, status);
    if (progress != kNoProgress) lib_progress(status == 0 ? PDA_PG_DONE : PDA_PG_FAILED, progress);
    link_unlock();
    return status;
}

uint32_t path_exchange(uint8_t command, int32_t progress, const char *path, Settle settle = nullptr) {
    std::string device_path;
    if (uint32_t status = device_path_of(path, progress, &device_path)) return status;
    return one_exchange(command, progress, device_path.c_str(), nullptr, settle);
}

uint32_t two_path_exchange(uint8_t command, int32_t progress, const char *from, const char *to,
                           Settle settle = nullptr) {
    std::string device_from, device_to;
    uint32_t status = device_path_of(from, progress, &device_from);
    if (status == 0) status = device_path_of(to, progress, &device_to);
    if (status != 0) return status;
    std::string text = device_from + ">" + device_to;
    return one_exchange(command, progress, text.c_str(), nullptr, settle);
}

uint32_t settled_removal(uint8_t command, const std::string &text, uint32_t status) {
    return settle_removal(command, text, status);
}

uint32_t settled_rename(uint8_t, const std::string &text, uint32_t status) {
    const size_t cut = text.find('>');
    return settle_rename(text.substr(0, cut), text.substr(cut + 1), status);
}

// "RO+HI+MO+SY+" style group of the settable bits of `mask`.
std::string attribute_group(uint32_t mask, char sign) {
    static const struct {
        uint32_t bit;
        const char *letters;
    } kItems[] = {
        {PDA_ATTR_READONLY, "RO"}, {PDA_ATTR_HIDDEN, "HI"}, {PDA_ATTR_MODIFIED, "MO"}, {PDA_ATTR_SYSTEM, "SY"}};
    std::string group;
    for (const auto &item : kItems)
        if (mask & item.bit) group += std::string(item.letters) + sign;
    return group;
}

}   // namespace

extern "C" {

PDA_API uint32_t pda_dir_make(const char *path) { return path_exchange(PDA_CMD_DIRMAKE, PDA_PG_DIRMAKE, path); }

PDA_API uint32_t pda_dir_remove(const char *path) {
    return path_exchange(PDA_CMD_DIRREMOVE, PDA_PG_DIRREMOVE, path, settled_removal);
}

PDA_API uint32_t pda_filedelete(const char *path) {
    std::string device_path;
    if (uint32_t status = device_path_of(path, PDA_PG_DELETE, &device_path)) return status;
    uint32_t status = one_exchange(PDA_CMD_FILEDELETE, PDA_PG_DELETE, device_path.c_str(), nullptr, settled_removal);
    // The device refuses to erase a file it holds open: after an open of it
    // that failed, a reset drops a handle that open may have left.
    if (status == PDA_ERR_DEV_ACCESS && transfer_write_open_failed(device_path) && link_lock() == 0) {
        const uint32_t reset = link_reset_handles();
        link_unlock();
        if (reset == 0)
            status = one_exchange(PDA_CMD_FILEDELETE, PDA_PG_DELETE, device_path.c_str(), nullptr, settled_removal);
    }
    return status;
}

PDA_API uint32_t pda_file_change_attributes(const char *path, uint32_t clear_mask, uint32_t set_mask) {
    std::string device_path;
    if (uint32_t status = device_path_of(path, PDA_PG_ATTRIBUTES, &device_path)) return status;
    // Set letters come before clear letters: setting hidden and clearing read-only on A:\X sends
    // "HI+RO-,A:\X". With both masks 0 the text still starts with the comma.
    std::string text = attribute_group(set_mask, '+') + attribute_group(clear_mask, '-') + "," + device_path;
    return one_exchange(PDA_CMD_ATTRIBUTES, PDA_PG_ATTRIBUTES, text.c_str(), nullptr);
}

PDA_API uint32_t pda_file_change_timedate(const char *path, int32_t time) {
    std::string device_path;
    if (uint32_t status = device_path_of(path, PDA_PG_TIMEDATE, &device_path)) return status;
    // The time goes as signed decimal text, with no time zone adjustment here: 86400 for A:\X
    // becomes "86400,A:\X".
    std::string text = std::to_string(time) + "," + device_path;
    return one_exchange(PDA_CMD_TIMEDATE, PDA_PG_TIMEDATE, text.c_str(), nullptr);
}

PDA_API uint32_t pda_filerename(const char *old_path, const char *new_path) {
    return two_path_exchange(PDA_CMD_FILERENAME, PDA_PG_RENAME, old_path, new_path, settled_rename);
}

PDA_API uint32_t pda_filecopylocal(const char *source, const char *destination) {
    return two_path_exchange(PDA_CMD_FILECOPY, PDA_PG_COPY, source, destination);
}

PDA_API uint32_t pda_getdrives(char **buffer) {
    // The caller supplies the memory that *buffer points to; nothing is allocated here and the
    // pointer itself stays as it was.
    if (buffer == nullptr || *buffer == nullptr) return tav::kStatusBadParameter;
    std::string reply;
    uint32_t status = one_exchange(PDA_CMD_GETDRIVES, kNoProgress, nullptr, &reply);
    // A one-byte length field: at most 255 characters and the NUL.
    if (status == 0) std::memcpy(*buffer, reply.c_str(), reply.size() + 1);
    return status;
}

PDA_API uint32_t pda_drive_query_status(const char *drive, pda_drivestatus *status_out) {
    std::string reply;
    // Unlike the path operations, the drive text is sent as given, without conversion to the
    // device's code page. The reply is a local copy, so it can be parsed after the lock is
    // released.
    uint32_t status = one_exchange(PDA_CMD_DRIVESTATUS, kNoProgress, drive, &reply);
    if (status == 0 && !parse_drive_status(reply, status_out)) status = PDA_ERR_BADREPLY;
    return status;
}

}   // extern "C"
