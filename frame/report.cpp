#include "tool.h"

void tool_banner() {}
void tool_on_break(int) {}
void tool_report_error(uint32_t, const char *) {}
int tool_exit_code(uint32_t) { return 0; }
uint32_t tool_link() { return 0; }
