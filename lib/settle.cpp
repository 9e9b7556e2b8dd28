#include "settle.h"

#include <cctype>

#include "link.h"
#include "pda.h"
#include "records.h"
#include "step.h"

namespace {

// Rounds of asking and making the request again.
constexpr int kSettleRounds = 2;

bool same_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The status that says the outcome stayed unknown.
uint32_t unknown(uint32_t status) { return status == PDA_ERR_TIMEOUT ? status : PDA_ERR_BADREPLY; }

bool names_absence(uint32_t status) { return status == PDA_ERR_DEV_NOFILE || status == PDA_ERR_DEV_NODIR; }

// The request made again, once the device showed it was not carried out.
uint32_t again(uint8_t command, const std::string &text) {
    return link_transact(command, text.c_str(), 0, false, 1, nullptr);
}

}   // namespace

int settle_presence(const std::string &device_path) {
    for (int ask = 0; ask < kSettleRounds; ++ask) {
        std::string reply;
        const uint32_t status = link_transact(PDA_CMD_GETDATA, device_path.c_str(), 0, true, 1, &reply);
        entry_record entry;
        // The device answers with the path as it was sent: a record of
        // another name is another request's answer.
        if (status == 0 && parse_entry_record(reply.data(), reply.size(), &entry) && same_name(entry.name, device_path))
            return 1;
        if (names_absence(status)) return 0;
        if (status == 0) step_note_doubt();
    }
    return -1;
}

uint32_t settle_removal(uint8_t command, const std::string &device_path, uint32_t status) {
    for (int round = 0; round < kSettleRounds; ++round) {
        const int there = settle_presence(device_path);
        // Gone: this request took it, unless the device had said it never was.
        if (there == 0) return names_absence(status) ? status : 0;
        if (there < 0) return unknown(status);
        status = again(command, device_path);
        if (!step_confirm_change()) return status;
    }
    return unknown(status);
}

uint32_t settle_rename(const std::string &from, const std::string &to, uint32_t status) {
    for (int round = 0; round < kSettleRounds; ++round) {
        const int source = settle_presence(from);
        const int target = source < 0 ? -1 : settle_presence(to);
        if (source < 0 || target < 0) return unknown(status);
        if (source == 0) return target == 1 ? 0 : PDA_ERR_DEV_NOFILE;
        status = again(PDA_CMD_FILERENAME, from + ">" + to);
        if (!step_confirm_change()) return status;
    }
    return unknown(status);
}

void settle_done(uint8_t command, const std::string &text) {
    if (command == PDA_CMD_FILEDELETE || command == PDA_CMD_DIRREMOVE) {
        settle_removal(command, text, 0);
    } else if (command == PDA_CMD_FILERENAME) {
        const size_t cut = text.find('>');
        if (cut != std::string::npos) settle_rename(text.substr(0, cut), text.substr(cut + 1), 0);
    }
}
