// The run shared by the programs that make exactly one request of the device
// (tavmove, taverase, tavmkdir, tavrmdir, tavdup).
#pragma once

#include <cstdio>

#include "tool.h"

struct one_request {
    const char *options;      // option text for tool_getopt
    int count;                // how many plain arguments the request takes
    const char *usage;        // written when the count is wrong
    const char *done;         // written on success; nullptr for none
    uint32_t (*call)(char **args);
};

inline int one_request_main(const one_request &req, int argc, char **argv)
{
    int rc = tool_start(argc, argv);
    if (rc != 0) return rc;
    tool_merge_env("TAVOPT");
    for (int c; (c = tool_getopt(req.options)) != -1;) {
        if (c == '!') tool_option(tool_optarg);
        else if (c == '?') return 1;
        // every other letter is accepted and changes nothing
    }
    tool_banner();
    // Only plain arguments count: an option from TAVOPT never takes a name's place.
    int first = tool_optind;
    if (tool_argc - first != req.count) {
        fputs(req.usage, stderr);
        return 5;
    }
    uint32_t status = tool_link();
    if (status != 0) {
        tool_report_error(status, "opening the comport/comlink");
        return tool_exit_code(status);
    }
    status = req.call(tool_argv + first);
    if (status != 0) tool_report_error(status, "");
    else if (req.done) fputs(req.done, stdout);
    pda_machine_unlink();
    return tool_exit_code(status);
}
