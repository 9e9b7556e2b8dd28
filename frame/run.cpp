// The start of a run as a program declares it, and the whole run of the
// programs that make one request of the device.
#include <cstdio>

#include "tool.h"

int tool_begin(const tool_program &program, int argc, char **argv) {
    tool_start(program, argc, argv);
    tool_merge_env("TAVOPT");
    if (program.env != nullptr) tool_merge_env(program.env);   // its words come before those of TAVOPT
    tool_switch_chars = program.switches;
    for (int c; (c = tool_getopt(program.options, program.longs)) != -1;) {
        if (c == '!') tool_option(tool_optarg);
        else if (c == '?') return 1;
        else if (program.option != nullptr)
            if (int code = program.option(c)) return code;
    }
    tool_banner();
    // Only plain arguments count: an option from TAVOPT never takes a name's place.
    const int count = tool_argc - tool_optind;
    if (count < program.min_args || count > program.max_args) {
        std::fputs(program.usage, stderr);
        return 5;
    }
    return kToolGoOn;
}

int tool_run_one_request(const tool_program &program, const char *done, uint32_t (*call)(char **args), int argc,
                         char **argv) {
    if (int code = tool_begin(program, argc, argv); code != kToolGoOn) return code;
    return tool_one_request(done, call, program.changes_named);
}

int tool_one_request(const char *done, uint32_t (*call)(char **args), bool changes_named) {
    tool_link_session link;
    if (!link) return link.exit_code();
    char **args = tool_argv + tool_optind;
    const uint32_t status = call(args);
    if (status != 0) {
        tool_report_error(status, "");
        for (char **name = args; *name != nullptr; ++name)
            if (tool_name_hint(status, *name)) break;
    } else if (done != nullptr) {
        std::fputs(done, stdout);
    }
    if (status == 0 ? changes_named : tool_named_nothing(status))
        for (char **name = args; *name != nullptr; ++name) tool_backslash_hint(*name);
    return link.end(status);
}
