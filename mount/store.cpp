// Storing what a writer holds on the device without ever losing the file it
// replaces: the new copy goes under a temporary name in the same folder, its
// size is checked, and only then does it take the target's place (frame's
// replace_device_file), if the target is still the file the copy was based
// on. A file the device does not have goes under its own name: nothing can
// be lost there, and no rename is paid for. A file written from its start is sent as the data
// comes, so that write(2) returns once its data is on the device and close(2)
// waits only for the last piece; anything else is sent whole at close.
// Chunk requests carry no offset: a piece whose answer was lost leaves the
// device file in an unknown state, so the copy starts again from byte 0 from
// the PC's content.
#include "store.h"
#include "cache.h"
#include "content.h"
#include "guard.h"
#include "kept.h"
#include "leftovers.h"
#include "linked.h"
#include "names.h"
#include "pda.h"
#include "replace.h"
#include "syserr.h"
#include "tool.h"
#include "turns.h"
#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Small writes are gathered up to this many bytes before they are sent: a
// request per byte would cost the line many times the data.
constexpr int64_t kBatch = 4096;
// How often a copy starts again from byte 0 after a piece whose outcome is
// unknown.
constexpr int kRestarts = 2;
// The PC's own copy could not be read: a system error, as the library numbers them.
constexpr uint32_t kPcFailed = tav::sys_status_from_errno(EIO);

bool g_verify = false;

bool alive(const Store &s) { return s.handle != nullptr && s.generation == mount_link_generation(); }

void close_handle(Store &s) {
    mount_close_handle(s.handle, s.generation);
    s.handle = nullptr;
}

// A temporary name beside the target that names no file there; the kept
// listing answers when it can, as opening the name truncates what it holds.
uint32_t pick_temp(Store &s, const std::string &path, const std::string &device) {
    if (s.own_name) {
        s.temp = device;
        leftovers_taken(device);   // written over from now on
        return 0;
    }
    std::string parent, name;
    names_split(path, parent, name);
    return replace_free_temp_name(device, &s.temp, [&](const std::string &temp) {
        MountEntry entry;
        int kept = cache_kept(parent + "/" + tool_split_device_path(temp).name, entry);
        return kept == 0 ? 1 : kept == ENOENT ? 0 : -1;
    });
}

// Opens the temporary copy, empty, for writing from byte 0.
uint32_t open_temp(Store &s, const std::string &path, const std::string &device) {
    close_handle(s);
    s.sent = 0;
    if (uint32_t status = mount_link()) return status;
    if (s.temp.empty()) {
        if (uint32_t status = pick_temp(s, path, device)) return status;
        s.desync_mark = mount_desync_seen();
    }
    uint32_t status = mount_checked(pda_fileopen(s.temp.c_str(), "od", &s.handle));
    if (status != 0) s.handle = nullptr;
    s.generation = mount_link_generation();
    return status;
}

// Marks a send under way for as long as it runs.
struct Sending {
    Store &s;
    explicit Sending(Store &store) : s(store) { s.sending = true; }
    ~Sending() { s.sending = false; }
    Sending(const Sending &) = delete;
    Sending &operator=(const Sending &) = delete;
};

// Sends the content's bytes from s.sent up to `upto`, a chunk at a time.
uint32_t send(Store &s, const std::string &path, const std::string &device, const Content &content, int64_t upto) {
    std::vector<char> buffer;
    int restarts = 0;
    uint32_t status = 0;
    Sending under_way(s);
    const unsigned ended = s.ended;
    for (bool first = true; s.sent < upto || !alive(s); first = false) {
        // Other requests have their turn between chunks. A store that was
        // finished or given up meanwhile (the file unlinked, its content
        // stored by another handle's close) is no longer this send's.
        if (!first && mount_yield() && s.ended != ended) return 0;
        if (mount_stopping()) return PDA_ERR_TIMEOUT;
        if (!alive(s)) {
            // A lost link took the handle: the copy on the device is in doubt.
            if (s.sent > 0 && restarts++ == kRestarts) return PDA_ERR_TIMEOUT;
            if ((status = open_temp(s, path, device)) != 0) return status;
            continue;
        }
        int64_t n = std::min(upto - s.sent, mount_chunk_bytes());
        buffer.resize(static_cast<size_t>(n));
        if (!content_pread(content_fd(content), buffer.data(), buffer.size(), s.sent)) return kPcFailed;
        char *handle = s.handle;
        status = mount_lend([&] { return pda_filewrite(handle, static_cast<int32_t>(n), buffer.data()); });
        if (status == 0) {
            s.sent += n;
        } else if (!tool_answer_lost(status) || restarts++ == kRestarts) {
            return mount_checked(status);
        } else {
            close_handle(s);   // opened again, the copy starts from byte 0
            s.sent = 0;
        }
    }
    return 0;
}

// Reads the copy back and compares it with the first `length` bytes of the
// content. Other requests have their turn between chunks (the copy's name is
// this store's own); the store counts as under way meanwhile.
int read_back(Store &s, const Content &content, int64_t length, int32_t mtime) {
    FileDescriptor back(content_temp_file());
    if (back.fd < 0) return errno;
    Sending under_way(s);
    if (int err = content_read_device(s.temp, static_cast<int32_t>(length), mtime, back.fd, true)) return err;
    return content_same(back.fd, content_fd(content), length) ? 0 : EIO;
}

// What a drive can still take, as last asked and less what was stored since:
// asked again when it is old or says no, so that a refusal is the device's.
struct Room {
    int64_t bytes = 0;
    std::chrono::steady_clock::time_point asked;
    bool known = false;
};
std::map<char, Room> g_room;
constexpr auto kRoomTrusted = std::chrono::seconds(10);

int ask_room(char drive_letter, Room &room) {
    const char drive[3] = {drive_letter, ':', '\0'};
    pda_drivestatus status{};
    if (uint32_t failed = mount_request([&] { return pda_drive_query_status(drive, &status); }))
        return mount_errno(failed);
    uint8_t unit = 0;
    pda_query_capability(PDA_CAP_SIZEUNIT, &unit, sizeof unit);
    const int shift = unit == 3 ? 40 : 10 * unit;
    const int64_t free = status.free_space < 0 ? 0 : status.free_space;
    room.bytes = shift >= 31 ? int64_t{1} << 62 : free << shift;
    room.asked = std::chrono::steady_clock::now();
    room.known = true;
    return 0;
}

}   // namespace

int store_stream(Store &s, const std::string &path, const std::string &device, const Content &content) {
    // A send under way takes what comes after it with its next call.
    if (!s.streaming || s.failed != 0 || s.sending) return s.failed;
    int64_t length = content_length(content);
    if (length - s.sent < kBatch) return 0;
    if (uint32_t status = send(s, path, device, content, length)) {
        s.failed = mount_errno(status);
        store_abandon(s);
    }
    return s.failed;
}

int store_finish(Store &s, const std::string &path, const std::string &device, const Content &content, bool &exists,
                 MountEntry &stored) {
    store_wait(s);
    if (s.failed != 0) return s.failed;
    const int64_t length = content_length(content);
    const unsigned ended = s.ended;
    int err = 0;
    for (int round = 0; round < 2; ++round) {
        // Gathered on the PC, or a second round: the whole copy from byte 0.
        if (!s.streaming || round > 0) close_handle(s);
        uint32_t status = send(s, path, device, content, length);
        if (s.ended != ended) return ECANCELED;   // given up meanwhile: the file was unlinked
        if (status == 0) {
            status = mount_checked(pda_fileclose(s.handle));
            s.handle = nullptr;
            if (tool_answer_lost(status)) status = 0;   // the size check tells
        }
        if (status == 0) status = cache_query(s.temp, stored);
        err = mount_errno(status);
        if (err == 0 && stored.size != length) err = EIO;
        // Stray bytes on the line while storing: an acknowledgement taken may
        // have been another request's, so the copy is read back.
        if (err == 0 && (g_verify || mount_desync_seen() != s.desync_mark)) {
            s.desync_mark = mount_desync_seen();
            err = read_back(s, content, length, stored.mtime);
            if (s.ended != ended) return ECANCELED;   // given up meanwhile: the file was unlinked
            if (err != 0) continue;
        }
        break;
    }
    if (err == 0 && !s.own_name) {
        content_close_handles(path);   // the device replaces no file held open
        const ReplaceBase *base = s.based ? &s.base : nullptr;
        uint32_t status = store_replace(s.temp, device, exists, static_cast<int32_t>(length), base);
        // The device's file changed since the copy was based on it: it stays.
        err = status == kReplaceChanged ? EIO : mount_errno(status);
        if (status == kReplaceChanged)
            std::fprintf(stderr, "tavmount: %s changed on the device meanwhile; it is left as it is\n", device.c_str());
    }
    if (err != 0) {
        s.failed = err;
        store_abandon(s);
        return err;
    }
    exists = true;
    ++s.ended;
    leftovers_taken(device);
    s.temp.clear();
    s.sent = 0;
    s.streaming = false;   // written again, the file goes whole
    s.own_name = false;
    s.based = true;   // a later store replaces this copy, and only it
    s.base = {stored.size, stored.mtime};
    s.room = -1;
    g_room[device[0]].bytes -= length;
    return 0;
}

void store_abandon(Store &s) {
    ++s.ended;
    close_handle(s);
    // Now, or later in the mount's life. A copy under the file's own name
    // is a file that was not there before.
    leftovers_erase(s.temp);
    s.temp.clear();
    s.sent = 0;
    s.room = -1;
}

void store_wait(Store &s) {
    // The send is this mount's: its thread waits for the turn.
    while (s.sending) mount_check(mount_yield(), "a send under way that nobody carries on");
}

void store_close(Store &s) {
    store_wait(s);
    close_handle(s);
    s.sent = 0;
}

int store_room(Store &s, const std::string &device, int64_t length) {
    if (s.room >= 0 && length <= s.room) return 0;
    Room &room = g_room[device[0]];
    bool fresh = false;
    if (!room.known || std::chrono::steady_clock::now() - room.asked > kRoomTrusted) {
        if (int err = ask_room(device[0], room)) return err;
        fresh = true;
    }
    // What the copy has on the device already counts as its own.
    s.room = room.bytes + s.sent;
    if (length <= s.room || fresh) return length > s.room ? ENOSPC : 0;
    if (int err = ask_room(device[0], room)) return err;
    s.room = room.bytes + s.sent;
    return length > s.room ? ENOSPC : 0;
}

void store_verify_all(bool verify) { g_verify = verify; }

uint32_t store_replace(const std::string &from, const std::string &to, bool to_exists, int32_t size,
                       const ReplaceBase *base) {
    if (uint32_t status = mount_link()) return status;
    ReplaceLeft left;
    uint32_t status = replace_device_file(from, to, to_exists, size, &left, base);
    // A target the kept listing did not know.
    if (status == PDA_ERR_DEV_EXISTS && !to_exists) status = replace_device_file(from, to, true, size, &left);
    mount_checked(status);
    if (!left.old_content.empty()) {
        std::fprintf(stderr, "tavmount: the old content of %s is kept as %s\n", to.c_str(), left.old_content.c_str());
        if (status == 0) leftovers_aside(to, left.old_content);
        else leftovers_repair();
    }
    return status;
}
