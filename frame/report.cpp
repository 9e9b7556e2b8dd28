// Failure reports on stderr and the exit code of a run's status.
#include "tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "posix/sys.h"
#include "syserr.h"

namespace {

constexpr uint32_t kFirstLinkStatus = 0x10001;   // below: system error numbers

} // namespace

bool tool_is_link_status(uint32_t status) { return static_cast<int32_t>(status) < 0 || status >= kFirstLinkStatus; }

bool tool_answer_lost(uint32_t status) { return status == PDA_ERR_TIMEOUT || status == PDA_ERR_BADREPLY; }

bool tool_link_error_text(uint32_t status, std::string &text) {
    char buffer[256] = {};
    if (pda_machine_get_error(static_cast<int32_t>(status), buffer) != 0) return false;
    buffer[sizeof buffer - 1] = '\0';   // the text may come from the device
    text = buffer;
    return true;
}

void tool_report_error(uint32_t status, const char *context) {
    sys_sync_stdout();
    if (tool_newline_pending) std::fputs("\n", stderr);
    std::fputs("retrieving error...        \r", stderr);
    if (tool_is_link_status(status)) {
        std::string text;
        if (!tool_link_error_text(status, text)) text = "<Could not retrieve messagetext due to another error>";
        sys_sync_stdout();   // fetching the text may have shown progress
        std::fprintf(stderr, "ERROR: %s           \n", tool_shown(text, 2).c_str());
    } else if (context != nullptr) {
        std::fprintf(stderr, "ERROR %s: SYS%04d\n", context, static_cast<int>(status));
    } else {
        std::fprintf(stderr, "%s\n", sys_error_text(status).c_str());
    }
    tool_status_line_ended();
    if (tool_take_link_failure(status)) tool_link_hint(status);
}

int tool_exit_code(uint32_t status) {
    // stdout keeps its buffer when it is apart from stderr: what the run
    // wrote goes out now, before a signal ends the process, and a run whose
    // output was lost has not gone well. A reader that went away raises
    // SIGPIPE here, which then ends the process as it ends any program.
    if (std::fflush(stdout) != 0 && errno != EPIPE && status == 0) {
        const int err = errno;
        std::fprintf(stderr, "write error on standard output: %s\n", std::strerror(err));
        status = tav::sys_status_from_errno(err);
    }
    if (tool_terminating) sys_die_by(tool_terminating);
    switch (status) {
    case 0: return 0;
    case 2: return 55;
    case 3: return 56;
    case 5: return 58;
    case 19: return 75;
    case 21: return 77;
    case 112: return 60;
    case 0x10004: return 4;
    case 0x10010: return 2;
    case 0x10011: return 1;
    case static_cast<uint32_t>(-24): return 157;
    case static_cast<uint32_t>(-33): return 155;
    case static_cast<uint32_t>(-37): return 160;
    case static_cast<uint32_t>(-39): return 158;
    case static_cast<uint32_t>(-42): return 156;
    case static_cast<uint32_t>(-62): return 177;
    case static_cast<uint32_t>(-65): return 175;
    default: return 3;
    }
}
