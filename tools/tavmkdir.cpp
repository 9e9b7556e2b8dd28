// tavmkdir: makes one directory on the device.
#include "one_request.h"

const char *tool_version = "TAVMKDIR v0.30 build 110 (Rev:1.7)";

// The option text and the help that describes it.
constexpr char kOptions[] = "/!:";
const char *tool_help =
    "Usage: tavmkdir [options] DIRECTORY\n"
    "Makes one directory on the hand-held device. DIRECTORY is a device path\n"
    "such as 'M:\\DOCS' (quote the backslashes).\n"
    "\n"
    "Options (begin with / or -):\n";

int main(int argc, char **argv)
{
    return one_request_main({kOptions, 1, "1 argument expected: the directory to create\n",
                             "\t1 directory created\n",
                             [](char **args) { return pda_dir_make(args[0]); }},
                            argc, argv);
}
