#include "tool.h"

void tool_progress(int32_t, int32_t) {}
void tool_clear_line() {}
