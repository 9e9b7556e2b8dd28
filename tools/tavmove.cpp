// tavmove: renames one file on the device.
#include "tool.h"

namespace {

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVMOVE v0.30 build 109 (Rev:1.7)",
    .help =
        "Usage: tavmove [options] OLD-NAME NEW-NAME\n"
        "Renames a file on the hand-held device. Both are device paths such as\n"
        "'M:\\NOTES.TXT' (quote the backslashes).\n"
        "\n"
        "Options (begin with / or -):\n",
    .options = "/!:",
    .min_args = 2,
    .max_args = 2,
    .usage = "2 arguments expected: source name and new name\n",
    .changes_named = true,
};

} // namespace

int main(int argc, char **argv)
{
    return tool_run_one_request(kProgram, "\t1 file renamed\n",
                                [](char **args) { return pda_filerename(args[0], args[1]); }, argc, argv);
}
