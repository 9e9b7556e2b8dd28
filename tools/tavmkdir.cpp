// tavmkdir: makes one directory on the device.
#include "one_request.h"

const char *tool_version = "TAVMKDIR v0.30 build 110 (Rev:1.7)";

int main(int argc, char **argv)
{
    return one_request_main({"/!:", 1, true, "1 argument expected: the directory to create\n",
                             "\t1 directory created\n",
                             [](char **args) { return pda_dir_make(args[0]); }},
                            argc, argv);
}
