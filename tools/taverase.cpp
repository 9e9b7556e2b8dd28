// taverase: deletes one file on the device. Only its plain arguments count,
// so its options (f and F are accepted and change nothing) may stand anywhere.
#include "one_request.h"

const char *tool_version = "TAVERASE v0.30 build 109 (Rev:1.7)";

int main(int argc, char **argv)
{
    return one_request_main({"/fF!:", 1, false, "1 argument expected: the name of the file to delete\n",
                             nullptr, [](char **args) { return pda_filedelete(args[0]); }},
                            argc, argv);
}
