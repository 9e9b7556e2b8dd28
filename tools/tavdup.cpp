// tavdup: has the device copy one of its files; no data crosses the line.
#include "one_request.h"

const char *tool_version = "TAVDUP v0.30 build 104 (Rev:1.1)";

// The option text and the help that describes it.
constexpr char kOptions[] = "/!:";
const char *tool_help =
    "Usage: tavdup [options] SOURCE NEW-NAME\n"
    "Has the hand-held device copy its file SOURCE to NEW-NAME; no data cross the\n"
    "line. Both are device paths such as 'M:\\NOTES.TXT' (quote the backslashes).\n"
    "\n"
    "Options (begin with / or -):\n";

int main(int argc, char **argv)
{
    return one_request_main({kOptions, 2, "2 arguments expected: source name and new name\n",
                             "\t1 file copied\n",
                             [](char **args) { return pda_filecopylocal(args[0], args[1]); }},
                            argc, argv);
}
