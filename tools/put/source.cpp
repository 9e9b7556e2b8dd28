#include "source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "pda.h"
#include "syserr.h"
#include "tool.h"

namespace {

// Sizes travel as signed 32-bit numbers.
constexpr off_t kLargestFile = 0x7FFFFFFF;

// Only the user namespace holds a file's own extended attributes; security
// labels and the like belong to the system and would refuse every file.
// Returns 0 with the answer, or the errno that kept the list unread.
int has_user_xattrs(int fd, bool &found) {
    found = false;
    for (;;) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size <= 0) return size == 0 || errno == ENOTSUP ? 0 : errno;
        std::string names(static_cast<size_t>(size), '\0');
        ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got < 0 && errno == ERANGE) continue;   // the list grew meanwhile
        if (got < 0) return errno == ENOTSUP ? 0 : errno;
        std::string_view list(names.data(), static_cast<size_t>(got));
        while (!list.empty()) {
            std::string_view name = list.substr(0, list.find('\0'));
            if (name.starts_with("user.")) {
                found = true;
                return 0;
            }
            list.remove_prefix(std::min(list.size(), name.size() + 1));
        }
        return 0;
    }
}

// Reads exactly size bytes: 0, the errno of a failed read, or -1 when the
// file ends early (it shrank after its size was taken).
int read_fully(int fd, char *block, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, block + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return -1;
        done += static_cast<size_t>(got);
    }
    return 0;
}

uint32_t too_large(const char *name) {
    std::fprintf(stderr, "%s is too large: files of 2 GiB or more cannot be copied\n", name);
    return tav::sys_status_from_errno(EFBIG);
}

uint32_t no_memory(const char *name, size_t size) {
    std::fprintf(stderr, "not enough memory to hold %s (%zu bytes)\n", name, size);
    return tav::sys_status_from_errno(ENOMEM);
}

uint32_t read_failed(const char *name, int err) {
    std::fprintf(stderr, "could not read %s: %s; nothing sent\n", name, std::strerror(err));
    return tav::sys_status_from_errno(err);
}

// A source without a size of its own (a pipe, a terminal, a /proc file) is
// read to its end, and what was read is what is sent; one that is no regular
// file has no time of its own either and counts as written now. The block
// grows as the data come.
uint32_t load_stream(const char *name, Source &src) {
    size_t capacity = 0, size = 0;
    for (;;) {
        if (size == capacity) {
            const size_t limit = static_cast<size_t>(kLargestFile) + 1;   // one more shows the excess
            if (capacity == limit) return too_large(name);
            const size_t grown = std::min(limit, capacity ? capacity * 2 : size_t{65536});
            char *block = static_cast<char *>(std::realloc(src.block.get(), grown));
            if (!block) return no_memory(name, grown);
            (void)src.block.release();
            src.block.reset(block);
            capacity = grown;
        }
        ssize_t got = read(src.file.fd, src.block.get() + size, capacity - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return read_failed(name, errno);
        if (got == 0) break;
        size += static_cast<size_t>(got);
    }
    if (size > static_cast<size_t>(kLargestFile)) return too_large(name);
    if (!S_ISREG(src.status.st_mode)) src.status.st_mtime = std::time(nullptr);
    src.status.st_size = static_cast<off_t>(size);
    return 0;
}

}   // namespace

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

uint32_t open_source(const char *name, bool check_xattrs, Source &src) {
    src.file.fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    int err = src.file.fd < 0 ? errno : 0;
    if (!err && fstat(src.file.fd, &src.status) != 0) err = errno;
    if (!err && S_ISDIR(src.status.st_mode)) err = EISDIR;
    if (err) {
        std::fprintf(stderr, "file not found: %s\n", name);
        if (err == EISDIR)
            tool_hint("%s is a directory: tavput copies files, and with /S (--recursive) whole folders",
                      tool_shown(name, 2).c_str());
        else if (err != ENOENT) tool_hint("%s: %s", tool_shown(name, 2).c_str(), std::strerror(err));
        return tav::sys_status_from_errno(err);
    }
    if (check_xattrs) {
        bool found = false;
        err = has_user_xattrs(src.file.fd, found);
        if (err || found) {
            std::fprintf(stderr, "%s has extended attributes, failed", name);
            return tav::sys_status_from_errno(err ? err : ENOTSUP);
        }
    }
    return 0;
}

uint32_t load_source(const char *name, bool check_xattrs, Source &src) {
    if (uint32_t status = open_source(name, check_xattrs, src)) return status;
    // A /proc file says it is empty whatever it holds: read it to its end too.
    if (!S_ISREG(src.status.st_mode) || src.status.st_size == 0) return load_stream(name, src);
    if (src.status.st_size > kLargestFile) return too_large(name);
    size_t size = static_cast<size_t>(src.status.st_size);
    src.block = allocate_block(size);
    if (!src.block) return no_memory(name, size);
    const int err = read_fully(src.file.fd, src.block.get(), size);
    if (err == -1) {
        std::fprintf(stderr, "could not read %s: the file ended before its size; nothing sent\n", name);
        return tav::sys_status_from_errno(EIO);
    }
    if (err) return read_failed(name, err);
    return 0;
}

uint32_t pc_attributes(const Source &src, const char *name) {
    uint32_t attrib = 0;
    if (!(src.status.st_mode & S_IWUSR)) attrib |= PDA_ATTR_READONLY;
    if (base_name(name)[0] == '.') attrib |= PDA_ATTR_HIDDEN;
    if (S_ISREG(src.status.st_mode)) attrib |= PDA_ATTR_MODIFIED;
    return attrib;
}
