// The start of a run as a program declares it, and the whole run of the
// programs that make one request of the device.
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "tool.h"
#include "walk.h"

// Turns a program's declaration and command line into a run. tool_begin leaves the plain arguments
// at tool_argv + tool_optind, where the request functions read them, so it has to return kToolGoOn
// before they are called. Each of those opens one tool_link_session, makes its calls on it and
// ends through conclude, which unlinks before the exit code is taken.
int tool_begin(const tool_program &program, int argc, char **argv) {
    tool_start(program, argc, argv);
    tool_merge_env("TAVOPT");
    if (program.env != nullptr) tool_merge_env(program.env);   // its words come before those of TAVOPT
    // Set between tool_start, which resets it to "/-", and the scan that reads it.
    tool_switch_chars = program.switches;
    for (int c; (c = tool_getopt(program.options, program.longs)) != -1;) {
        if (c == '!') tool_option(tool_optarg);
        else if (c == '?') return 1;
        else if (program.option != nullptr)
            if (int code = program.option(c)) return code;
    }
    // Comes after the scan, since an option can set tool_no_banner.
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

namespace {

// The one request on a link that stands, reported; the backslash hint after it.
uint32_t one_request_linked(const char *done, uint32_t (*call)(char **args), bool changes_named) {
    // set_vector ends the vector with a null pointer, which stops the loops over the names below.
    char **args = tool_argv + tool_optind;
    const uint32_t status = call(args);
    if (status != 0) {
        tool_report_error(status, "");
        for (char **name = args; *name != nullptr; ++name)
            if (tool_name_hint(status, *name)) break;
    } else if (done != nullptr) {
        std::fputs(done, stdout);
    }
    // After a success the hint depends on the program's changes_named; after a failure, on whether
    // the status says that nothing was named.
    if (status == 0 ? changes_named : tool_named_nothing(status))
        for (char **name = args; *name != nullptr; ++name) tool_backslash_hint(*name);
    return status;
}

// The device folder `path` names, with its "\"; empty when it names none.
std::string device_folder(const char *path) {
    std::string asked = path;
    // A root such as "M:\" keeps its backslash and is taken without asking the device; "M:\DOCS\"
    // is asked for as "M:\DOCS" and returned with the backslash put back.
    const bool root = asked.size() == 3 && asked[1] == ':' && asked[2] == '\\';
    if (!root && !asked.empty() && asked.back() == '\\') asked.pop_back();
    pda_finddata entry{};
    if (!root && (pda_file_getdata(asked.c_str(), &entry) != 0 || !(entry.attrib & PDA_ATTR_DIRECTORY))) return "";
    return root ? asked : asked + "\\";
}

}   // namespace

int tool_one_request(const char *done, uint32_t (*call)(char **args), bool changes_named) {
    tool_link_session link;
    if (!link) return link.exit_code();
    return link.conclude(one_request_linked(done, call, changes_named));
}

int tool_each_into_folder(const char *done, uint32_t (*call)(char **args), const char *verb,
                          uint32_t (*each)(const char *from, const char *to), bool changes_named) {
    // Needs two plain arguments once the first is a pattern, because args[1] is then read
    // unchecked.
    char **args = tool_argv + tool_optind;
    if (!tool_is_pattern(args[0])) return tool_one_request(done, call, changes_named);
    tool_link_session link;
    if (!link) return link.exit_code();
    const std::string folder = device_folder(args[1]);
    // Uses the link that already stands; tool_one_request would open a second one.
    if (folder.empty()) return link.conclude(one_request_linked(done, call, changes_named));
    std::vector<tool_match> files;
    // The list is complete before the first file is handled, so what `each` changes on the device
    // cannot alter it.
    if (uint32_t status = tool_list_matches(args[0], files)) return link.conclude(status);
    const tool_tally tally = tool_each_item(
        static_cast<int>(files.size()), verb, [&](int i) { return files[static_cast<size_t>(i)].path; },
        [&](int i) {
            const tool_match &file = files[static_cast<size_t>(i)];
            // The folder ends in "\", so "M:\DOCS\" and "A.TXT" join to "M:\DOCS\A.TXT".
            const std::string to = folder + tool_split_device_path(file.path).name;
            const uint32_t status = each(file.path.c_str(), to.c_str());
            if (status != 0) {
                tool_report_error(status, "");
                tool_name_hint(status, to.c_str());
            }
            return status;
        });
    tool_summary(tally, verb, false);
    return link.conclude(tally.first);
}
