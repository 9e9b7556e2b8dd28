#include "tool.h"

int tool_optind = 1;
char *tool_optarg = nullptr;

int tool_getopt(const char *) { return -1; }
int tool_option(const char *) { return 0; }
