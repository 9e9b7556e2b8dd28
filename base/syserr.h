// The one table between errno and the DOS-style system error numbers that
// statuses and exit codes use, and the names of the statuses the house
// speaks of. Header-only, so the library and the programs share it without
// exporting it from the library.
#pragma once

#include <cerrno>
#include <cstdint>

namespace tav {

struct SysErrorRow {
    int err;
    uint32_t status;
};

// The first row of a status names the errno whose text describes it.
inline constexpr SysErrorRow kSysErrors[] = {
    {ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4}, {EACCES, 5},       {EPERM, 5},   {ENOMEM, 8},  {EROFS, 19},   {ENXIO, 21},
    {ENODEV, 21}, {EIO, 21},    {EBUSY, 32}, {EWOULDBLOCK, 32}, {EEXIST, 80}, {EINVAL, 87}, {ENOSPC, 112},
};

// Any other errno e is kSysOtherBase + e, which still reads as a system
// error number (those go up to 0x10000).
inline constexpr uint32_t kSysOtherBase = 0xF000;

constexpr uint32_t sys_status_from_errno(int err) {
    for (const auto &row : kSysErrors)
        if (row.err == err) return row.status;
    return kSysOtherBase + static_cast<uint32_t>(err);
}

// The errno whose strerror text describes a system status; 0 when none does.
constexpr int sys_errno_from_status(uint32_t status) {
    for (const auto &row : kSysErrors)
        if (row.status == status) return row.err;
    if (status > kSysOtherBase && status < 0x10000) return static_cast<int>(status - kSysOtherBase);
    return 0;
}

// Statuses by what they mean to the house.
inline constexpr uint32_t kStatusNoEntry = sys_status_from_errno(ENOENT);   // no such file; a listing without entries
inline constexpr uint32_t kStatusNotReady = sys_status_from_errno(ENXIO);   // no port open, or the port is gone
inline constexpr uint32_t kStatusBadParameter = sys_status_from_errno(EINVAL);    // arguments no request can be made of
inline constexpr uint32_t kStatusInterrupted = sys_status_from_errno(EINTR);      // stopped by a cancel request
inline constexpr uint32_t kStatusTooLong = sys_status_from_errno(ENAMETOOLONG);   // a name or text too long to send
inline constexpr uint32_t kStatusNotInCodePage =
    sys_status_from_errno(EILSEQ);   // a name the device's code page cannot hold

}   // namespace tav
