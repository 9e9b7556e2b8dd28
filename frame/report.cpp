// Failure reports on stderr and the exit code of a run's status.
#include "tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "posix/sys.h"
#include "syserr.h"

namespace {

// Exit codes of the statuses that have their own; any other status gives 3.
struct ExitRow {
    uint32_t status;
    int code;
};
constexpr ExitRow kExitCodes[] = {
    {tav::sys_status_from_errno(ENOENT), 55},    // 2, file not found
    {tav::sys_status_from_errno(ENOTDIR), 56},   // 3, path not found
    {tav::sys_status_from_errno(EACCES), 58},    // 5, access denied
    {tav::sys_status_from_errno(EROFS), 75},     // 19, write protected
    {tav::sys_status_from_errno(ENXIO), 77},     // 21, not ready
    {tav::sys_status_from_errno(ENOSPC), 60},    // 112, disk full
    {PDA_ERR_TIMEOUT, 4},
    {PDA_ERR_PORTBUSY, 2},
    {0x10011, 1},   // a link status that no function of the library returns
    {PDA_ERR_DEV_BADNAME, 157},
    {PDA_ERR_DEV_NOFILE, 155},
    {PDA_ERR_DEV_FULL, 160},
    {PDA_ERR_DEV_ACCESS, 158},
    {PDA_ERR_DEV_NODIR, 156},
    {PDA_ERR_DEV_NOTEMPTY, 177},
    {PDA_ERR_DEV_BADHANDLE, 175},
};
constexpr int kOtherExitCode = 3;

}   // namespace

void tool_report_error(uint32_t status, const char *context) {
    sys_sync_stdout();
    // On a terminal a run's progress may make the status line longer than
    // the report's texts: wiped, so that none of it stays.
    if (!tool_newline_pending) tool_status_trim();
    if (tool_newline_pending) std::fputs("\n", stderr);
    std::fputs("retrieving error...        \r", stderr);
    if (tool_is_link_status(status)) {
        std::string text;
        if (!tool_link_error_text(status, text)) text = "<Could not retrieve messagetext due to another error>";
        sys_sync_stdout();   // fetching the text may have shown progress
        tool_status_trim();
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
    if (status == 0) return 0;
    for (const ExitRow &row : kExitCodes)
        if (row.status == status) return row.code;
    return kOtherExitCode;
}
