// Open device files. Reading streams the file from the device in order into
// a PC temporary file, which then answers reads at any offset; writing
// collects the new content in a PC temporary file that is stored on the
// device when the file is flushed, followed by a check of the size the
// device holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <list>
#include <vector>

#include "copy/pcfile.h"
#include "mount.h"

struct OpenFile {
    std::string path;     // mount path
    std::string device;   // device path
    FileDescriptor temp;
    bool writable = false;
    bool dirty = false;      // temp holds content the device has not got
    bool unlinked = false;
    int64_t size = 0;        // the device file's size when it was opened
    int64_t fetched = 0;     // bytes of it in temp
    char *handle = nullptr;  // device handle: "rs" while reading, "od" after create
    unsigned generation = 0; // link that the handle belongs to
    bool time_pending = false;
    int32_t mtime = 0;
    int readonly_pending = -1;   // -1 nothing, else the read-only flag to set
};

namespace {

constexpr int64_t kLargestFile = 0x7FFFFFFF;   // sizes travel as signed 32-bit numbers
constexpr int64_t kStorePiece = 1 << 20;       // a store checks for unmount between pieces
constexpr int64_t kMaxFetch = 1 << 20;

std::list<OpenFile> g_files;

int temp_file()
{
    const char *dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/tavmount.XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

// The whole of a read or write at an offset of temp; false when it fails.
bool whole(bool writing, int fd, char *data, size_t size, off_t at)
{
    while (size > 0) {
        ssize_t done = writing ? pwrite(fd, data, size, at) : pread(fd, data, size, at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<size_t>(done);
        at += done;
    }
    return true;
}

bool pwrite_all(int fd, const char *data, size_t size, off_t at) { return whole(true, fd, const_cast<char *>(data), size, at); }
bool pread_all(int fd, char *data, size_t size, off_t at) { return whole(false, fd, data, size, at); }

// Content bytes per exchange: the device's frame limit less the request's
// own part; reads are asked in whole chunks.
int64_t chunk_limit()
{
    uint16_t frame = 0;
    pda_query_capability(4, &frame, sizeof frame);
    return frame > 100 ? frame - 100 : 1;
}

bool handle_alive(const OpenFile &f) { return f.handle != nullptr && f.generation == mount_link_generation(); }

void drop_handle(OpenFile &f)
{
    if (f.handle == nullptr) return;
    if (handle_alive(f)) mount_checked(pda_fileclose(f.handle));
    else std::free(f.handle);   // the link it belonged to is gone, and with it the device's handle
    f.handle = nullptr;
}

uint32_t open_handle(OpenFile &f, const char *mode)
{
    drop_handle(f);
    if (uint32_t status = mount_link()) return status;
    uint32_t status = mount_checked(pda_fileopen(f.device.c_str(), mode, &f.handle));
    if (status != 0) f.handle = nullptr;
    f.generation = mount_link_generation();
    return status;
}

// Reads the device file on until temp holds its first `end` bytes. A handle
// lost with the link is opened again and the part already held skipped.
int fetch_to(OpenFile &f, int64_t end)
{
    if (end > f.size) end = f.size;
    std::vector<char> buffer;
    while (f.fetched < end) {
        if (!handle_alive(f)) {
            if (uint32_t status = open_handle(f, "rs")) return mount_errno(status) == ENOENT ? EIO : mount_errno(status);
            for (int64_t skipped = 0; skipped < f.fetched;) {
                int64_t n = std::min(f.fetched - skipped, kMaxFetch);
                buffer.resize(static_cast<size_t>(n));
                if (uint32_t status = mount_checked(pda_fileread(f.handle, static_cast<int32_t>(n), buffer.data()))) {
                    drop_handle(f);
                    return mount_errno(status);
                }
                skipped += n;
            }
        }
        int64_t chunk = chunk_limit();
        int64_t want = (end - f.fetched + chunk - 1) / chunk * chunk;
        want = std::min({want, f.size - f.fetched, std::max(kMaxFetch / chunk, int64_t{1}) * chunk});
        buffer.resize(static_cast<size_t>(want));
        if (uint32_t status = mount_checked(pda_fileread(f.handle, static_cast<int32_t>(want), buffer.data()))) {
            drop_handle(f);
            return mount_errno(status);
        }
        if (!pwrite_all(f.temp.fd, buffer.data(), static_cast<size_t>(want), f.fetched)) return errno ? errno : EIO;
        f.fetched += want;
    }
    if (f.fetched == f.size) drop_handle(f);   // the device needs it no longer
    return 0;
}

OpenFile *new_file(const std::string &path, int &err)
{
    std::string device;
    if ((err = names_device_path(path, device)) != 0) return nullptr;
    int fd = temp_file();
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    OpenFile &f = g_files.emplace_back();
    f.path = path;
    f.device = device;
    f.temp.fd = fd;
    return &f;
}

void forget(OpenFile *file)
{
    for (auto it = g_files.begin(); it != g_files.end(); ++it)
        if (&*it == file) {
            g_files.erase(it);
            return;
        }
}

// Time and read-only flag asked for while the content was not stored yet.
int apply_pending(OpenFile &f)
{
    if (!f.time_pending && f.readonly_pending < 0) return 0;
    int err = 0;
    MountEntry entry;
    bool known = cache_lookup(f.path, entry) == 0;
    if (f.time_pending) {
        f.time_pending = false;
        if (uint32_t status = mount_checked(pda_file_change_timedate(f.device.c_str(), f.mtime))) err = mount_errno(status);
        else if (known) entry.mtime = f.mtime;
    }
    if (f.readonly_pending >= 0) {
        uint32_t bit = PDA_ATTR_READONLY;
        uint32_t status = f.readonly_pending ? pda_file_change_attributes(f.device.c_str(), 0, bit)
                                             : pda_file_change_attributes(f.device.c_str(), bit, 0);
        if (mount_checked(status) != 0) err = err ? err : mount_errno(status);
        else if (known) entry.attrib = f.readonly_pending ? entry.attrib | bit : entry.attrib & ~bit;
        f.readonly_pending = -1;
    }
    if (known) cache_put(f.path, entry);
    return err;
}

// Sends temp to the device under the file's name, then asks the device what
// it holds: a store is good only when the sizes agree.
int store(OpenFile &f)
{
    struct stat st;
    if (fstat(f.temp.fd, &st) != 0) return errno;
    if (st.st_size > kLargestFile) return EFBIG;
    // A handle still open is the one the file was created with.
    if (!handle_alive(f))
        if (uint32_t status = open_handle(f, "od")) return mount_errno(status);
    int err = 0;
    std::vector<char> buffer;
    for (int64_t done = 0; done < st.st_size && err == 0; done += kStorePiece) {
        int64_t n = std::min<int64_t>(st.st_size - done, kStorePiece);
        buffer.resize(static_cast<size_t>(n));
        if (mount_stopping() || !pread_all(f.temp.fd, buffer.data(), static_cast<size_t>(n), done)) err = EIO;
        else if (uint32_t status = mount_checked(pda_filewrite(f.handle, static_cast<int32_t>(n), buffer.data())))
            err = mount_errno(status);
    }
    uint32_t closed = 0;
    if (handle_alive(f)) {
        closed = mount_checked(pda_fileclose(f.handle));
        f.handle = nullptr;
    }
    drop_handle(f);
    if (err == 0) err = mount_errno(closed);
    f.dirty = false;
    if (err != 0) {
        // No partial file stays behind to pass for a copy.
        if (mount_link() == 0) mount_checked(pda_filedelete(f.device.c_str()));
        cache_remove(f.path);
        return err;
    }
    MountEntry entry;
    if (uint32_t status = cache_refresh(f.path, f.device, entry)) return mount_errno(status);
    if (entry.size != st.st_size) return EIO;
    return apply_pending(f);
}

} // namespace

int files_open(const std::string &path, int flags, OpenFile *&file)
{
    MountEntry entry;
    if (int err = cache_lookup(path, entry)) return err;
    if (entry.attrib & PDA_ATTR_DIRECTORY) return EISDIR;
    int access = flags & O_ACCMODE;
    bool writing = access != O_RDONLY || (flags & O_TRUNC);
    if (writing && (entry.attrib & PDA_ATTR_READONLY)) return EACCES;
    int err = 0;
    OpenFile *f = new_file(path, err);
    if (f == nullptr) return err;
    f->writable = writing;
    if (writing && (flags & O_TRUNC)) {
        f->dirty = true;   // stored empty even when nothing is written
    } else {
        // A fresh size: the listing may be older than the file.
        if (uint32_t status = cache_refresh(path, f->device, entry)) {
            forget(f);
            return mount_errno(status);
        }
        f->size = entry.size;
        // A writer needs the old content whole before it changes part of it.
        if (writing && (err = fetch_to(*f, f->size)) != 0) {
            drop_handle(*f);
            forget(f);
            return err;
        }
    }
    file = f;
    return 0;
}

int files_create(const std::string &path, mode_t mode, OpenFile *&file)
{
    int err = 0;
    OpenFile *f = new_file(path, err);
    if (f == nullptr) return err;
    // The device makes the empty file now, so that a refused name fails
    // the open; its handle then serves the first store.
    if (uint32_t status = open_handle(*f, "od")) {
        forget(f);
        return mount_errno(status);
    }
    f->writable = true;
    if (!(mode & S_IWUSR)) f->readonly_pending = 1;
    cache_put_new(path, PDA_ATTR_MODIFIED);
    f->dirty = true;
    file = f;
    return 0;
}

int files_read(OpenFile &f, char *buffer, size_t size, off_t offset)
{
    int64_t length = f.writable ? files_size(f) : f.size;
    if (offset >= length) return 0;
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), length - offset));
    if (!f.writable)
        if (int err = fetch_to(f, offset + static_cast<int64_t>(n))) return -err;
    if (!pread_all(f.temp.fd, buffer, n, offset)) return -EIO;
    return static_cast<int>(n);
}

int files_write(OpenFile &f, const char *data, size_t size, off_t offset)
{
    if (!f.writable) return -EBADF;
    if (offset + static_cast<int64_t>(size) > kLargestFile) return -EFBIG;
    if (!pwrite_all(f.temp.fd, data, size, offset)) return -errno;
    f.dirty = true;
    return static_cast<int>(size);
}

int files_truncate(OpenFile &f, off_t size)
{
    if (!f.writable) return EBADF;
    if (size > kLargestFile) return EFBIG;
    if (ftruncate(f.temp.fd, size) != 0) return errno;
    f.dirty = true;
    return 0;
}

int files_flush(OpenFile &f)
{
    if (f.unlinked) return 0;
    if (f.dirty) return store(f);
    return apply_pending(f);
}

void files_release(OpenFile *file)
{
    if (file == nullptr) return;
    files_flush(*file);   // written after the last flush: close(2) has had its answer
    drop_handle(*file);
    forget(file);
}

OpenFile *files_writer(const std::string &path)
{
    for (OpenFile &f : g_files)
        if (f.writable && f.path == path && !f.unlinked) return &f;
    return nullptr;
}

off_t files_size(const OpenFile &f)
{
    struct stat st;
    return fstat(f.temp.fd, &st) == 0 ? st.st_size : 0;
}

bool files_defer_time(const std::string &path, int32_t mtime)
{
    OpenFile *f = files_writer(path);
    if (f == nullptr || !f->dirty) return false;
    f->time_pending = true;
    f->mtime = mtime;
    return true;
}

bool files_defer_readonly(const std::string &path, bool readonly)
{
    OpenFile *f = files_writer(path);
    if (f == nullptr || !f->dirty) return false;
    f->readonly_pending = readonly ? 1 : 0;
    return true;
}

void files_renamed(const std::string &from, const std::string &to)
{
    for (OpenFile &f : g_files) {
        if (f.path != from && f.path.compare(0, from.size() + 1, from + "/") != 0) continue;
        f.path = to + f.path.substr(from.size());
        names_device_path(f.path, f.device);
    }
}

void files_unlinked(const std::string &path)
{
    for (OpenFile &f : g_files)
        if (f.path == path) f.unlinked = true;
}

void files_release_all()
{
    while (!g_files.empty()) {
        drop_handle(g_files.front());
        g_files.pop_front();
    }
}
