// Reading a device file into its content on the PC. The device hands a file
// out from its start, so bytes are fetched in order up to what a reader
// asks for; a handle stays open on a file read in part, so that a later read
// goes on where the line stopped.
//
// A byte is served only once an exchange after the one that brought it has
// shown the line in step: a reply that came twice or late is seen by the
// library as stray bytes before the next request, and the answer taken just
// before may have been another request's. So a read is followed by a one-byte
// read, or at the end of the file by a query that confirms its size and time.
// When the line did fall out of step, the whole file is read again and the
// two reads must agree; a third read decides once.
#include "cache.h"
#include "content.h"
#include "guard.h"
#include "kept.h"
#include "linked.h"
#include "pda.h"
#include "turns.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Pieces of one library read: the mount looks for an unmount between them.
constexpr int64_t kPiece = 1 << 20;
// Bytes read ahead of a reader at most.
constexpr int64_t kReadAhead = 128 * 1024;

// The errno of a read's failure: a file that is gone while it is read is
// no missing name to the reader, but a failed read.
int read_failure(uint32_t status) { return mount_errno(status) == ENOENT ? EIO : mount_errno(status); }

// Reads n bytes from the handle; 0 or an errno.
int read_from(char *handle, int64_t n, std::vector<char> &buffer) {
    buffer.resize(static_cast<size_t>(n));
    // What is kept answers meanwhile.
    uint32_t status =
        mount_checked(mount_lend([&] { return pda_fileread(handle, static_cast<int32_t>(n), buffer.data()); }));
    return read_failure(status);
}

uint32_t open_read(const std::string &device, char *&handle) {
    if (uint32_t status = mount_link()) return status;
    handle = nullptr;
    uint32_t status = mount_checked(pda_fileopen(device.c_str(), "rs", &handle));
    if (status != 0) handle = nullptr;
    return status;
}

// Marks a content's handle as being opened again for as long as that runs.
struct Reopening {
    Content &c;
    explicit Reopening(Content &content) : c(content) { c.reopening = true; }
    ~Reopening() { c.reopening = false; }
    Reopening(const Reopening &) = delete;
    Reopening &operator=(const Reopening &) = delete;
};

// How often a handle that others closed meanwhile is opened again.
constexpr int kReopens = 3;

// A handle for a content whose handle was closed or died with its link: the
// file opened again and the part already on the PC read past, which must be
// what the PC holds. Other requests have their turn between chunks; other
// readers of the content wait for the end, and a handle that another request
// closed meanwhile (to rename the file, or to make room) is opened again.
int reopen(Content &c) {
    Reopening under_way(c);
    for (int opened = 0;; ++opened) {
        content_drop_handle(c);
        if (opened == kReopens) return EIO;
        content_make_room_for_handle(c);
        if (uint32_t status = open_read(c.device, c.handle)) return read_failure(status);
        c.generation = mount_link_generation();
        char *const handle = c.handle;
        std::vector<char> buffer, held;
        int64_t at = 0;
        while (at < c.fetched) {
            if (at > 0 && mount_yield() && (c.handle != handle || !content_handle_alive(c))) break;
            if (mount_stopping()) return EIO;
            int64_t n = std::min(c.fetched - at, mount_chunk_bytes());
            if (int err = read_from(c.handle, n, buffer)) {
                content_drop_handle(c);
                return err;
            }
            held.resize(buffer.size());
            if (!content_pread(c.fd.fd, held.data(), held.size(), at) || held != buffer) {
                content_drop_handle(c);
                return EIO;   // the device file is no longer the one read before
            }
            at += n;
        }
        if (at >= c.fetched) return 0;
    }
}

// Fetches the next n bytes onto the PC.
int fetch_piece(Content &c, int64_t n) {
    if (!content_handle_alive(c))
        if (int err = reopen(c)) return err;
    std::vector<char> buffer;
    if (int err = read_from(c.handle, n, buffer)) {
        content_drop_handle(c);
        return err;
    }
    if (!content_pwrite(c.fd.fd, buffer.data(), buffer.size(), c.fetched)) return errno ? errno : EIO;
    c.fetched += n;
    return 0;
}

// Whether the device file still has the size and time it had when the read
// began; when not, what was read is no copy of it and the listing learns the
// new entry. 0 or an errno.
int unchanged(Content &c) {
    MountEntry now;
    uint32_t status = cache_query(c.device, now);
    if (status != 0) return read_failure(status);
    if (now.size == c.size && now.mtime == c.mtime) return 0;
    cache_put(c.path, now);
    content_forget(c.path);
    c.suspect = true;
    return EIO;
}

// After the last byte: the handle closed and the file confirmed.
int confirm(Content &c) {
    content_drop_handle(c);
    return unchanged(c);
}

// The whole file read again and compared; a third read decides once.
int verify(Content &c) {
    while (c.fetched < c.size) {
        if (mount_stopping()) return EIO;
        if (int err = fetch_piece(c, std::min<int64_t>(c.size - c.fetched, kPiece))) return err;
    }
    if (int err = confirm(c)) return err;
    FileDescriptor second(content_temp_file());
    if (second.fd < 0) return errno;
    if (int err = content_read_device(c.device, c.size, c.mtime, second.fd)) return err;
    if (!content_same(c.fd.fd, second.fd, c.size)) {
        FileDescriptor third(content_temp_file());
        if (third.fd < 0) return errno;
        if (int err = content_read_device(c.device, c.size, c.mtime, third.fd)) return err;
        if (content_same(second.fd, third.fd, c.size))
            std::swap(c.fd.fd, second.fd);   // the first read was the wrong one
        else if (!content_same(c.fd.fd, third.fd, c.size)) return EIO;
    }
    c.suspect = false;
    c.trusted = c.fetched;
    c.desync_mark = mount_desync_seen();
    return 0;
}

// Makes the first `want` bytes servable.
int fetch_to(Content &c, int64_t want) {
    want = std::min<int64_t>(want, c.size);
    for (bool first = true; c.trusted < want; first = false) {
        mount_need_line();
        // Other requests have their turn between chunks. What they did to
        // this content shows here: its handle closed (opened again and read
        // past what is on the PC), the line found out of step (read again).
        if (!first) mount_yield();
        while (c.reopening) mount_check(mount_yield(), "a reopen under way that nobody carries on");
        if (c.suspect) return verify(c);
        if (mount_stopping()) return EIO;
        // Stray bytes matter only while some fetched bytes wait for a check.
        if (c.fetched == c.trusted) c.desync_mark = mount_desync_seen();
        const int64_t before = c.fetched;
        int err;
        if (c.fetched < want) err = fetch_piece(c, std::min(want - c.fetched, mount_chunk_bytes()));
        else if (c.fetched < c.size) err = fetch_piece(c, 1);   // its exchange vouches for the bytes before it
        else err = confirm(c);
        content_trim();
        if (err != 0) return err;
        // Stray bytes anywhere since the last exchange for this file.
        if (mount_desync_seen() != c.desync_mark) {
            c.suspect = true;
            continue;
        }
        c.trusted = before == c.size ? c.size : before;
    }
    return 0;
}

}   // namespace

int content_read(Content &c, char *buffer, size_t size, off_t offset, ssize_t &done) {
    done = 0;
    if (offset >= c.size) return 0;
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), c.size - offset));
    // The kernel reads ahead only a page: a read that needs the line reads
    // ahead for it, as far as the reader has come (up to the kernel's usual
    // window), so that a file's first bytes cost the chunk that holds them
    // and a reader in small steps still costs few exchanges.
    const int64_t end = offset + static_cast<int64_t>(n);
    const int64_t want = end > c.trusted ? end + std::min<int64_t>(offset, kReadAhead) : end;
    if (int err = fetch_to(c, want)) return err;
    if (!content_pread(c.fd.fd, buffer, n, offset)) return EIO;
    done = static_cast<ssize_t>(n);
    return 0;
}

int content_fetch_all(Content &c) { return fetch_to(c, c.size); }

int content_read_device(const std::string &device, int32_t size, int32_t mtime, int fd, bool give_way) {
    char *handle = nullptr;
    if (uint32_t status = open_read(device, handle)) return mount_errno(status);
    // Only this read knows the handle: a link made anew meanwhile took it.
    const unsigned generation = mount_link_generation();
    const int64_t piece = give_way ? mount_chunk_bytes() : kPiece;
    std::vector<char> buffer;
    int err = 0;
    for (int64_t at = 0; at < size && err == 0; at += piece) {
        if (give_way && at > 0) mount_yield();
        int64_t n = std::min<int64_t>(size - at, piece);
        if (mount_stopping() || mount_link_generation() != generation) err = EIO;
        else if ((err = read_from(handle, n, buffer)) == 0 && !content_pwrite(fd, buffer.data(), buffer.size(), at))
            err = errno ? errno : EIO;
    }
    mount_close_handle(handle, generation);
    if (err != 0) return err;
    MountEntry now;
    if (uint32_t status = cache_query(device, now)) return mount_errno(status);
    return now.size == size && now.mtime == mtime ? 0 : EIO;
}
