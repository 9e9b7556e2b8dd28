// tavmove: renames one file on the device.
#include "one_request.h"

const char *tool_version = "TAVMOVE v0.30 build 109 (Rev:1.7)";

// The option text and the help that describes it.
constexpr char kOptions[] = "/!:";
const char *tool_help =
    "Usage: tavmove [options] OLD-NAME NEW-NAME\n"
    "Renames a file on the hand-held device. Both are device paths such as\n"
    "'M:\\NOTES.TXT' (quote the backslashes).\n"
    "\n"
    "Options (begin with / or -):\n";

int main(int argc, char **argv)
{
    return one_request_main({kOptions, 2, "2 arguments expected: source name and new name\n",
                             "\t1 file renamed\n",
                             [](char **args) { return pda_filerename(args[0], args[1]); }},
                            argc, argv);
}
