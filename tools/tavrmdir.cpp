// tavrmdir: removes one directory on the device.
#include "one_request.h"

const char *tool_version = "TAVRMDIR v0.30 build 110 (Rev:1.7)";

// The option text and the help that describes it.
constexpr char kOptions[] = "/!:";
const char *tool_help =
    "Usage: tavrmdir [options] DIRECTORY\n"
    "Removes one empty directory from the hand-held device. DIRECTORY is a\n"
    "device path such as 'M:\\DOCS' (quote the backslashes).\n"
    "\n"
    "Options (begin with / or -):\n";

int main(int argc, char **argv)
{
    return one_request_main({kOptions, 1, "1 argument expected\n", "\t1 directory removed\n",
                             [](char **args) { return pda_dir_remove(args[0]); }},
                            argc, argv);
}
