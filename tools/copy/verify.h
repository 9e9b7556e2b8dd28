// What tavput and tavget share beyond PC files: reading a device file back
// to verify a copy, and the statuses of a copy that is not what it should be.
#pragma once

#include <cstdio>
#include <cstring>

#include "pcfile.h"
#include "posix/syserr.h"
#include "tool.h"

// A copy whose size or bytes differ from its source; the exit status is 3.
inline uint32_t copy_differs_status() { return tav::sys_status_from_errno(EBADMSG); }

inline uint32_t interrupted_status() { return tav::sys_status_from_errno(EINTR); }

// A library failure, shown the usual way with an empty context; a cancel
// reads better as the system's own "interrupted" text.
inline void report_copy_error(uint32_t status)
{
    tool_report_error(status, status == interrupted_status() ? nullptr : "");
}

// Reads the device file `name` again and compares it byte for byte with the
// size bytes at data. 0 when they agree; otherwise the failure is reported
// and its status returned.
inline uint32_t verify_device_copy(const char *name, const char *data, int32_t size)
{
    FileBlock block = allocate_block(static_cast<size_t>(size));
    if (!block) {
        std::fprintf(stderr, "not enough memory to verify %s\n", name);
        return tav::sys_status_from_errno(ENOMEM);
    }
    char *handle = nullptr;
    uint32_t status = pda_fileopen(name, "rs", &handle);
    if (status == 0) {
        status = pda_fileread(handle, size, block.get());
        uint32_t closed = pda_fileclose(handle);
        if (status == 0) status = closed;
    }
    if (status != 0) {
        report_copy_error(status);
        std::fprintf(stderr, "verify failed: %s could not be read back\n", name);
        return status;
    }
    for (int32_t i = 0; i < size; ++i) {
        if (block.get()[i] != data[i]) {
            std::fprintf(stderr, "verify failed: %s and its copy differ at byte %ld\n", name,
                         static_cast<long>(i) + 1);
            return copy_differs_status();
        }
    }
    return 0;
}
