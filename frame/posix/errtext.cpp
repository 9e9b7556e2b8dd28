#include "posix/sys.h"

#include <cstdio>
#include <cstring>

#include "syserr.h"

std::string sys_error_text(uint32_t status) {
    char head[32];
    std::snprintf(head, sizeof head, "SYS%04d: ", static_cast<int>(status));
    int err = tav::sys_errno_from_status(status);
    // Numbers that no errno produced have no system text of their own.
    return std::string(head) + (err != 0 ? std::strerror(err) : "Unknown system error");
}
