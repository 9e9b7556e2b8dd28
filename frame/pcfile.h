// PC-file helpers shared by the copy programs and the mount: the device's
// zone-less clock against PC time stamps, and small guards for descriptors
// and file blocks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

// The device keeps wall-clock seconds without a zone. They are converted by
// the standard offset that tzset() took from TZ ("timezone", seconds west of
// UTC); daylight saving time is deliberately not applied, so that a file
// keeps the same device time whatever the season of the copy.
inline int32_t device_time_from_pc(time_t utc) {
    // Clamped, since a 64-bit PC time may not fit the device's 32 bits.
    long long local = static_cast<long long>(utc) - timezone;
    if (local < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (local > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(local);
}

inline time_t pc_time_from_device(int32_t device) { return static_cast<time_t>(device) + timezone; }

struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    explicit FileDescriptor(int f) : fd(f) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A file's whole content, held once. Allocated without touching the pages, so
// that a file costs its own size and no more; null when memory is short. A
// block of half a megabyte or more asks for huge pages where the system
// gives them on request: a page fault per 4 KiB cost a fifth of a 16 MiB
// copy's time on a virtual machine.
struct FreeBlock {
    void operator()(char *p) const { std::free(p); }
};
using FileBlock = std::unique_ptr<char, FreeBlock>;

inline FileBlock allocate_block(size_t size) {
    constexpr size_t kHugePage = size_t{2} << 20;
    void *p = nullptr;
    // From half a megabyte on, rounded up to whole huge pages (2 MiB more at
    // most, and only where the system gives them).
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (size >= kHugePage / 4 && rounded >= size && posix_memalign(&p, kHugePage, rounded) == 0) {
        madvise(p, rounded, MADV_HUGEPAGE);   // a hint: refused, the block still works
        return FileBlock(static_cast<char *>(p));
    }
    return FileBlock(static_cast<char *>(std::malloc(size ? size : 1)));
}
