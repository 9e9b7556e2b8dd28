/*
 * Checks a copy by reading the device file back and comparing bytes. verify_device_copy chains
 * read_back and first_difference; reads_agree settles a doubtful read through callbacks, two
 * matching reads out of three deciding. Failures go to stderr, except in reads_agree, which only
 * hands back a status.
 */
#include "verify.h"

#include <cstdio>

#include "tool.h"

void report_copy_error(uint32_t status) { tool_report_error(status, status == tav::kStatusInterrupted ? nullptr : ""); }

uint32_t read_back(const char *name, int32_t size, FileBlock &block) {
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
        // The handle is closed even after a failed read, whose status then wins over the close's.
        if (status == 0) status = closed;
    }
    if (status != 0) {
        report_copy_error(status);
        std::fprintf(stderr, "verify failed: %s could not be read back\n", name);
    }
    return status;
}

long first_difference(const char *a, const char *b, int32_t size) {
    for (int32_t i = 0; i < size; ++i)
        if (a[i] != b[i]) return i;
    return -1;
}

uint32_t verify_device_copy(const char *name, const char *data, int32_t size) {
    FileBlock block;
    if (uint32_t status = read_back(name, size, block)) return status;
    const long at = first_difference(block.get(), data, size);
    if (at >= 0) {
        std::fprintf(stderr, "verify failed: %s and its copy differ at byte %ld\n", name, at + 1);
        return kStatusCopyDiffers;
    }
    return 0;
}

int reads_agree(const std::function<uint32_t(int)> &read, const std::function<bool(int, int)> &same, uint32_t *status) {
    // Read 0 is the caller's, made already. With contents X, Y, Y, read 1 differs from 0, then
    // read 2 differs from 0 but matches 1, so 1 is returned.
    for (int k = 1; k <= 2; ++k) {
        if ((*status = read(k)) != 0) return -1;
        for (int earlier = 0; earlier < k; ++earlier)
            if (same(earlier, k)) return earlier;
    }
    *status = kStatusCopyDiffers;
    return -1;
}
