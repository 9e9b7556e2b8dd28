#include "posix/sys.h"

#include <cstdio>
#include <stdio_ext.h>
#include <unistd.h>

void sys_sync_stdout() {
    if (__fpending(stdout) > 0) std::fflush(stdout);
}

bool sys_is_terminal(int fd) { return isatty(fd) == 1; }
