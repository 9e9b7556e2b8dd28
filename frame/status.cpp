// What a status is: a system error number, the link's own number or the
// device's, and its text.
#include <cstring>
#include <string>

#include "syserr.h"
#include "tool.h"

namespace {

constexpr uint32_t kFirstLinkStatus = 0x10001;   // below: system error numbers

}   // namespace

bool tool_is_link_status(uint32_t status) { return static_cast<int32_t>(status) < 0 || status >= kFirstLinkStatus; }

bool tool_answer_lost(uint32_t status) { return status == PDA_ERR_TIMEOUT || status == PDA_ERR_BADREPLY; }

bool tool_link_error_text(uint32_t status, std::string &text) {
    char buffer[256] = {};
    if (pda_machine_get_error(static_cast<int32_t>(status), buffer) != 0) return false;
    buffer[sizeof buffer - 1] = '\0';   // the text may come from the device
    text = buffer;
    return true;
}

std::string tool_error_text(uint32_t status) {
    if (tool_is_link_status(status)) {
        std::string text;
        return tool_link_error_text(status, text) ? text : "error " + std::to_string(static_cast<int32_t>(status));
    }
    const int err = tav::sys_errno_from_status(status);
    return err != 0 ? std::strerror(err) : "system error " + std::to_string(status);
}
