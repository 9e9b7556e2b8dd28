// File contents read or written through the mount, kept on the PC: the
// protocol has no seek, so reaching byte N of a device file costs reading
// every byte before it, and a second read of an unchanged file costs the
// whole file again. A kept content is trusted while the device file has the
// size and time it had when it was read (the quick check rsync trusts too).
// The files live in a private folder (mode 0700) as nameless files, so that
// nothing outlives the mount; the folder goes at unmount. At most
// cache_size bytes are kept, the least recently used going first.
#include "content.h"
#include "kept.h"
#include "linked.h"
#include "names.h"
#include "pda.h"
#include "turns.h"
#include "walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace {

std::string g_folder;
int64_t g_cache_size = 0;                   // bytes kept at most
std::map<std::string, ContentRef> g_kept;   // by mount path, as the device matches it (tool_device_name_key)
std::set<Content *> g_live;                 // kept or not: all that may hold a device handle
uint64_t g_clock = 0;
// Device handles of contents let go of by requests without the line, with
// the link generation they belong to.
std::vector<std::pair<char *, unsigned>> g_to_close;

// Device handles kept open for contents read in part: a few, since each
// holds a file open on the device.
constexpr size_t kMaxHandles = 4;

bool below(const std::string &key, const std::string &folder) {
    return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 && key[folder.size()] == '/';
}

ContentRef make_content() {
    int fd = content_temp_file();
    if (fd < 0) return nullptr;
    auto content = std::make_shared<Content>();
    g_live.insert(content.get());
    content->fd.fd = fd;
    content->used = ++g_clock;
    content->desync_mark = mount_desync_seen();
    return content;
}

void unkeep(std::map<std::string, ContentRef>::iterator it) {
    it->second->key.clear();
    g_kept.erase(it);
}

}   // namespace

bool content_handle_alive(const Content &c) { return c.handle != nullptr && c.generation == mount_link_generation(); }

void content_drop_handle(Content &c) {
    if (c.handle == nullptr) return;
    if (mount_holds_line() || !content_handle_alive(c)) mount_close_handle(c.handle, c.generation);
    else g_to_close.push_back({c.handle, c.generation});
    c.handle = nullptr;
}

void content_close_deferred() {
    while (!g_to_close.empty()) {
        const auto [handle, generation] = g_to_close.back();
        g_to_close.pop_back();
        mount_close_handle(handle, generation);
    }
}

Content::~Content() {
    content_drop_handle(*this);
    g_live.erase(this);
}

int content_temp_file() {
    int fd = open(g_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    // A file system without nameless files: a name, taken away at once.
    std::string name = g_folder + "/c.XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

namespace {

// The whole of a read or write at an offset; false when it fails.
bool whole(bool writing, int fd, char *data, size_t size, off_t at) {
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

}   // namespace

bool content_pwrite(int fd, const char *data, size_t size, off_t at) {
    return whole(true, fd, const_cast<char *>(data), size, at);
}

bool content_pread(int fd, char *data, size_t size, off_t at) { return whole(false, fd, data, size, at); }

bool content_same(int a, int b, int64_t size) {
    std::vector<char> x(1 << 16), y(1 << 16);
    for (int64_t at = 0; at < size;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(x.size())));
        if (!content_pread(a, x.data(), n, at) || !content_pread(b, y.data(), n, at)) return false;
        if (!std::equal(x.begin(), x.begin() + static_cast<long>(n), y.begin())) return false;
        at += static_cast<int64_t>(n);
    }
    return true;
}

bool content_copy(int from, int to, int64_t size) {
    if (ftruncate(to, 0) != 0) return false;
    std::vector<char> buffer(1 << 16);
    for (int64_t at = 0; at < size;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(buffer.size())));
        if (!content_pread(from, buffer.data(), n, at) || !content_pwrite(to, buffer.data(), n, at)) return false;
        at += static_cast<int64_t>(n);
    }
    return true;
}

int content_start(const std::string &base, int64_t cache_size) {
    // The process number tells a folder left by a killed mount (stale.cpp).
    std::string name = base + "/tavmount-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) return errno;   // made with mode 0700
    g_folder = name;
    g_cache_size = cache_size;
    return 0;
}

void content_end() {
    content_close_deferred();
    while (!g_kept.empty()) unkeep(g_kept.begin());
    if (!g_folder.empty()) rmdir(g_folder.c_str());
    g_folder.clear();
}

ContentRef content_for(const std::string &path, const std::string &device, const MountEntry &entry) {
    content_trim();
    std::string key = tool_device_name_key(path);
    auto it = g_kept.find(key);
    if (it != g_kept.end()) {
        Content &kept = *it->second;
        if (kept.size == entry.size && kept.mtime == entry.mtime && !kept.suspect) {
            kept.used = ++g_clock;
            kept.path = path;
            kept.device = device;
            return it->second;
        }
        unkeep(it);   // the device file changed; readers still holding it keep theirs
    }
    ContentRef content = make_content();
    if (!content) return nullptr;
    content->path = path;
    content->device = device;
    content->size = entry.size < 0 ? 0 : entry.size;
    content->mtime = entry.mtime;
    if (g_cache_size > 0) {
        content->key = key;
        g_kept[key] = content;
    }
    return content;
}

ContentRef content_new() { return make_content(); }

int content_fd(const Content &content) { return content.fd.fd; }

int64_t content_length(const Content &content) { return content.fetched; }

void content_set_length(Content &content, int64_t length) { content.fetched = content.trusted = length; }

void content_adopt(const std::string &path, const ContentRef &content, const MountEntry &entry) {
    std::string key = tool_device_name_key(path);
    auto it = g_kept.find(key);
    if (it != g_kept.end()) unkeep(it);
    if (g_cache_size == 0 || content->fetched != entry.size) return;
    content->key = key;
    content->path = path;
    names_device_path(path, content->device);
    content->size = entry.size;
    content->mtime = entry.mtime;
    content->trusted = content->fetched;
    content->used = ++g_clock;
    g_kept[key] = content;
    content_trim();
}

void content_forget(const std::string &path) {
    std::string key = tool_device_name_key(path);
    content_close_handles(path);
    for (auto it = g_kept.begin(); it != g_kept.end();) {
        auto next = std::next(it);
        if (it->first == key || below(it->first, key)) unkeep(it);
        it = next;
    }
}

void content_moved(const std::string &from, const std::string &to) {
    std::string old_key = tool_device_name_key(from), new_key = tool_device_name_key(to);
    content_forget(to);
    std::vector<ContentRef> moved;
    for (auto it = g_kept.begin(); it != g_kept.end();) {
        auto next = std::next(it);
        if (it->first == old_key || below(it->first, old_key)) {
            ContentRef content = it->second;
            content_drop_handle(*content);   // its name is no longer the one it was opened by
            std::string rest = it->first.substr(old_key.size());
            content->path = to + content->path.substr(from.size());
            names_device_path(content->path, content->device);
            unkeep(it);
            content->key = new_key + rest;
            moved.push_back(content);
        }
        it = next;
    }
    for (ContentRef &content : moved) g_kept[content->key] = content;
}

void content_close_handles(const std::string &path) {
    std::string key = tool_device_name_key(path);
    for (Content *content : g_live) {
        std::string held = tool_device_name_key(content->path);
        if (content->handle != nullptr && (held == key || below(held, key))) content_drop_handle(*content);
    }
}

void content_make_room_for_handle(const Content &content) {
    content_close_deferred();
    std::vector<Content *> open;
    for (Content *live : g_live)
        if (live != &content && live->handle != nullptr && !live->reopening)
            open.push_back(live);   // nor one on its way back
    std::sort(open.begin(), open.end(), [](const Content *a, const Content *b) { return a->used < b->used; });
    for (size_t i = 0; i + kMaxHandles <= open.size(); ++i) content_drop_handle(*open[i]);
}

void content_trim() {
    int64_t total = 0;
    for (auto &[key, content] : g_kept) total += content->fetched;
    while (total > g_cache_size) {
        // The least recently used content that no open file holds.
        auto oldest = g_kept.end();
        for (auto it = g_kept.begin(); it != g_kept.end(); ++it)
            if (it->second.use_count() == 1 && (oldest == g_kept.end() || it->second->used < oldest->second->used))
                oldest = it;
        if (oldest == g_kept.end()) return;   // all in use: they go when closed
        total -= oldest->second->fetched;
        unkeep(oldest);
    }
}
