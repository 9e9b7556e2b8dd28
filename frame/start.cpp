#include "tool.h"

int tool_argc = 0;
char **tool_argv = nullptr;
int tool_show_progress = 1, tool_no_banner = 0, tool_newline_pending = 0;
volatile sig_atomic_t tool_cancelled = 0;

int tool_start(int argc, char **argv) { tool_argc = argc; tool_argv = argv; return 0; }
void tool_merge_env(const char *) {}
