#include "posix/sys.h"

#include <cstdio>
#include <stdio_ext.h>

void sys_sync_stdout() {
    if (__fpending(stdout) > 0) std::fflush(stdout);
}
