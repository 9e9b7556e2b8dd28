// tavrmdir: removes one directory on the device.
#include "one_request.h"

const char *tool_version = "TAVRMDIR v0.30 build 110 (Rev:1.7)";

int main(int argc, char **argv)
{
    return one_request_main({"/!:", 1, true, "1 argument expected\n", "\t1 directory removed\n",
                             [](char **args) { return pda_dir_remove(args[0]); }},
                            argc, argv);
}
