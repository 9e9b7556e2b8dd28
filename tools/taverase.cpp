// taverase: deletes one file on the device. Only its plain arguments count,
// so its options (f and F are accepted and change nothing) may stand anywhere.
#include "one_request.h"

const char *tool_version = "TAVERASE v0.30 build 109 (Rev:1.7)";

// The option text and the help that describes it.
constexpr char kOptions[] = "/fF!:";
const char *tool_help =
    "Usage: taverase [options] NAME\n"
    "Deletes one file on the hand-held device. NAME is a device path such as\n"
    "'M:\\OLD.TXT' (quote the backslashes).\n"
    "\n"
    "Options (begin with / or -):\n"
    "  /F         accepted, no effect\n";

int main(int argc, char **argv)
{
    return one_request_main({kOptions, 1, "1 argument expected: the name of the file to delete\n",
                             nullptr, [](char **args) { return pda_filedelete(args[0]); }},
                            argc, argv);
}
