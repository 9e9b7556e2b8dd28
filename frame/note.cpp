// Plain messages on stderr, "PROGRAM: TEXT", for runs whose output has no
// fixed form and for the hints a terminal gets.
#include "tool.h"

#include <cstdarg>
#include <cstdio>

#include "posix/sys.h"

void tool_vnote(const char *format, va_list args) {
    sys_sync_stdout();
    tool_status_make_room();
    std::fprintf(stderr, "%s: ", tool_argv ? tool_argv[0] : "tavwire");
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

void tool_note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    tool_vnote(format, args);
    va_end(args);
}
