// tavdup: has the device copy one of its files; no data crosses the line.
#include "tool.h"

namespace {

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVDUP v0.30 build 104 (Rev:1.1)",
    .help =
        "Usage: tavdup [options] SOURCE NEW-NAME\n"
        "Has the hand-held device copy its file SOURCE to NEW-NAME; no data cross the\n"
        "line. Both are device paths such as 'M:\\NOTES.TXT' (quote the backslashes).\n"
        "\n"
        "Options (begin with / or -):\n",
    .options = "/!:",
    .min_args = 2,
    .max_args = 2,
    .usage = "2 arguments expected: source name and new name\n",
};

} // namespace

int main(int argc, char **argv)
{
    return tool_run_one_request(kProgram, "\t1 file copied\n",
                                [](char **args) { return pda_filecopylocal(args[0], args[1]); }, argc, argv);
}
