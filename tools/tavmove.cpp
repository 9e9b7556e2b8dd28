// tavmove: renames one file on the device.
#include "one_request.h"

const char *tool_version = "TAVMOVE v0.30 build 109 (Rev:1.7)";

int main(int argc, char **argv)
{
    return one_request_main({"/!:", 2, true, "2 arguments expected: source name and new name\n",
                             "\t1 file renamed\n",
                             [](char **args) { return pda_filerename(args[0], args[1]); }},
                            argc, argv);
}
