// What tavput and tavget share beyond PC files: reading a device file back
// to verify a copy, and the statuses of a copy that is not what it should be.
#pragma once

#include <cstdint>
#include <functional>

#include "pcfile.h"
#include "pda.h"
#include "syserr.h"

// A copy whose size or bytes differ from its source; the exit status is 3.
inline constexpr uint32_t kStatusCopyDiffers = tav::sys_status_from_errno(EBADMSG);

// A library failure, shown the usual way with an empty context; a cancel
// reads better as the system's own "interrupted" text.
void report_copy_error(uint32_t status);

// Reads the device file `name` whole (size bytes) into a new block, for a
// check of a copy. 0, or the failure's status, reported.
uint32_t read_back(const char *name, int32_t size, FileBlock &block);

// The first byte (from 0) at which two blocks differ, or -1.
long first_difference(const char *a, const char *b, int32_t size);

// Reads the device file `name` again and compares it byte for byte with the
// size bytes at data. 0 when they agree; otherwise the failure is reported
// and its status returned.
uint32_t verify_device_copy(const char *name, const char *data, int32_t size);

// After a read that may have taken another request's answer for its data:
// reads again until two reads agree, a third deciding once. `read(k)` makes
// read k (1, then 2) into a place of its own and returns its status;
// `same(a, b)` compares two places, 0 being the first read. Returns the
// place whose content two reads agree on, or -1 with the reason in *status
// (a read's failure, or kStatusCopyDiffers when no two agree).
int reads_agree(const std::function<uint32_t(int)> &read, const std::function<bool(int, int)> &same, uint32_t *status);
