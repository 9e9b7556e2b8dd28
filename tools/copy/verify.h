// What tavput and tavget share beyond PC files: reading a device file back
// to verify a copy, and the statuses of a copy that is not what it should be.
#pragma once

#include <cstdio>
#include <cstring>

#include "pcfile.h"
#include "syserr.h"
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

// Asks the device for the entry of `name` after a copy, to check its size;
// an answer lost on the line is asked for again once.
inline uint32_t ask_entry_again(const char *name, pda_finddata *entry)
{
    uint32_t status = pda_file_getdata(name, entry);
    if (tool_answer_lost(status)) status = pda_file_getdata(name, entry);
    return status;
}

// Reads the device file `name` whole (size bytes) into a new block, for a
// check of a copy. 0, or the failure's status, reported.
inline uint32_t read_back(const char *name, int32_t size, FileBlock &block)
{
    block = allocate_block(static_cast<size_t>(size));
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
    }
    return status;
}

// The first byte (from 0) at which two blocks differ, or -1.
inline long first_difference(const char *a, const char *b, int32_t size)
{
    for (int32_t i = 0; i < size; ++i)
        if (a[i] != b[i]) return i;
    return -1;
}

// Reads the device file `name` again and compares it byte for byte with the
// size bytes at data. 0 when they agree; otherwise the failure is reported
// and its status returned.
inline uint32_t verify_device_copy(const char *name, const char *data, int32_t size)
{
    FileBlock block;
    if (uint32_t status = read_back(name, size, block)) return status;
    const long at = first_difference(block.get(), data, size);
    if (at >= 0) {
        std::fprintf(stderr, "verify failed: %s and its copy differ at byte %ld\n", name, at + 1);
        return copy_differs_status();
    }
    return 0;
}
