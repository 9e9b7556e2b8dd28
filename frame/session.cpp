// One link for a run: linked at the start, a failure reported, unlinked
// before the exit code is taken.
#include "tool.h"

tool_link_session::tool_link_session(const char *context, bool unlink_failed)
    : status(tool_link()), unlink_failed_(unlink_failed) {
    if (status != 0) tool_report_error(status, context);
}

tool_link_session::~tool_link_session() { unlink_once(); }

void tool_link_session::unlink_once() {
    if (done_) return;
    done_ = true;
    if (status == 0 || unlink_failed_) pda_machine_unlink();
}

int tool_link_session::exit_code() {
    unlink_once();
    return tool_exit_code(status);
}

int tool_link_session::conclude(uint32_t result) {
    unlink_once();
    return tool_exit_code(result);
}
