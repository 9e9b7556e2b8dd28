// tavdup: has the device copy one of its files; no data crosses the line.
#include "one_request.h"

const char *tool_version = "TAVDUP v0.30 build 104 (Rev:1.1)";

int main(int argc, char **argv)
{
    return one_request_main({"/!:", 2, true, "2 arguments expected: source name and new name\n",
                             "\t1 file copied\n",
                             [](char **args) { return pda_filecopylocal(args[0], args[1]); }},
                            argc, argv);
}
