// tavdup: has the device copy one of its files; no data crosses the line.
#include "tool.h"

namespace {

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVDUP v0.30 build 104 (Rev:1.1)",
    .help =
        "Usage: tavdup [options] SOURCE NEW-NAME\n"
        "       tavdup [options] PATTERN FOLDER\n"
        "Has the hand-held device copy its file SOURCE to NEW-NAME; no data cross the\n"
        "line. Both are device paths such as 'M:\\NOTES.TXT' (quote the backslashes).\n"
        "A PATTERN ('M:\\*.TXT') with a device FOLDER copies every file it names into\n"
        "that folder, over one link; the exit status is that of the first failure.\n"
        "\n"
        "Options (begin with / or -):\n",
    .options = "/!:",
    .min_args = 2,
    .max_args = 2,
    .usage = "2 arguments expected: source name and new name\n",
};

}   // namespace

int main(int argc, char **argv) {
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    return tool_each_into_folder(
        "\t1 file copied\n", [](char **args) { return pda_filecopylocal(args[0], args[1]); }, "copied",
        [](const char *from, const char *to) { return pda_filecopylocal(from, to); }, kProgram.changes_named);
}
