// tavmove: renames one file on the device.
#include "tool.h"

namespace {

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVMOVE v0.30 build 109 (Rev:1.7)",
    .help =
        "Usage: tavmove [options] OLD-NAME NEW-NAME\n"
        "       tavmove [options] PATTERN FOLDER\n"
        "Renames a file on the hand-held device. Both are device paths such as\n"
        "'M:\\NOTES.TXT' (quote the backslashes). A PATTERN ('M:\\*.TXT') with a\n"
        "device FOLDER moves every file it names into that folder, over one link;\n"
        "the exit status is that of the first failure.\n"
        "\n"
        "Options (begin with / or -):\n",
    .options = "/!:",
    .min_args = 2,
    .max_args = 2,
    .usage = "2 arguments expected: source name and new name\n",
    .changes_named = true,
};

}   // namespace

int main(int argc, char **argv) {
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    return tool_each_into_folder(
        "\t1 file renamed\n", [](char **args) { return pda_filerename(args[0], args[1]); }, "renamed",
        [](const char *from, const char *to) { return pda_filerename(from, to); }, kProgram.changes_named);
}
