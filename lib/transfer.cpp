// File contents: open, read and write in chunks sized from the device's
// frame limit, close; getting back in step after a chunk whose outcome is
// unknown; stopping between chunks on a cancel request.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "link.h"
#include "pda.h"
#include "syserr.h"
#include "transfer.h"

namespace {

constexpr int kMaxTries = 4;

// The part of a frame that is not chunk content.
constexpr int kFrameReserve = 100;
// Largest length field of a request frame.
constexpr int64_t kMaxFrameLength = 0xFFFF;

std::string chunk_text(const char *handle, int64_t count) {
    return std::string(handle) + ":" + std::to_string(count);
}

int64_t chunk_limit(const char *handle) { return transfer_chunk_limit(link_info.max_frame, handle); }

int32_t percent(int64_t done, int64_t size) { return static_cast<int32_t>(done * 100 / size); }

// Common start of a transfer: the limit into *limit, or a status that ends
// the transfer before anything is sent.
uint32_t start_transfer(const char *handle, int32_t size, int64_t *limit) {
    if (size > 0) {
        if (!port_is_open()) return tav::kStatusNotReady;
        if (handle == nullptr || (*limit = chunk_limit(handle)) == 0) return tav::kStatusBadParameter;
    }
    lib_progress(PDA_PG_TRANSFER, 0);
    return 0;
}

// Chunk requests carry no offset, so after a time-out or a garbled reply
// nobody knows whether the device carried the request out and moved on. A
// plain retry would then store a chunk twice or fetch the next one in its
// place. The library therefore remembers how each handle it gave out was
// opened: the file can be closed and opened again, and a read gets back to
// its place by reading again from the start, a write by writing again from
// the start. NAK and ERR mean that nothing was done: those keep the plain
// retry.
struct open_file {
    std::string open_text;       // "mode,name" as sent
    std::string device_handle;   // the device's handle for the file now
    int64_t position = 0;        // bytes moved by complete chunks
    bool in_step = true;         // false when the device may stand elsewhere
};

std::mutex g_files_mutex;
std::map<const char *, open_file> g_files;   // by the handle given out

open_file *find_file(const char *handle) {
    std::lock_guard<std::mutex> guard(g_files_mutex);
    auto it = g_files.find(handle);
    return it == g_files.end() ? nullptr : &it->second;
}

// Whether the device may have carried the request out.
bool outcome_unknown(uint32_t status) { return status == PDA_ERR_TIMEOUT || status == PDA_ERR_BADREPLY; }

// Opening again must not change the file: a read mode for reading; for
// writing only "od", which creates or truncates, so that writing again from
// the start gives the same file.
bool can_reopen(const open_file *file, bool writing) {
    if (file == nullptr) return false;
    if (writing) return file->open_text.rfind("od,", 0) == 0;
    return !file->open_text.empty() && file->open_text[0] == 'r';
}

// Closes the device's handle and opens the file again; a reply that comes
// late after a failed step is drained so that the next step reads its own.
uint32_t reopen(open_file &file) {
    uint32_t status = link_lock();
    if (status != 0) return status;
    status = link_transact(PDA_CMD_FILECLOSE, file.device_handle.c_str(), 0, false, 1, nullptr);
    link_unlock();
    if (outcome_unknown(status) && !link_drain_input(link_cancel_requested)) return PDA_ERR_BADREPLY;
    if ((status = link_lock()) != 0) return status;
    std::string reply;
    status = link_transact(PDA_CMD_FILEOPEN, file.open_text.c_str(), 0, true, 1, &reply);
    link_unlock();
    if (status == 0) file.device_handle = reply.c_str();
    return status;
}

// A chunk went through. Failures count afresh, and progress is shown, only
// past the furthest point reached: going over old ground again is no progress.
void chunk_done(int64_t offset, int64_t size, int64_t &frontier, int &failures) {
    if (offset <= frontier) return;
    frontier = offset;
    failures = 0;
    lib_progress(PDA_PG_TRANSFER, percent(offset, size));
}

// Where a transfer left the handle: a later one starts there, and first gets
// back in step when this one gave up not knowing what the device did.
void settle(open_file &file, int64_t position, uint32_t status, bool lost_step) {
    file.position = position;
    if (status == 0) file.in_step = true;
    else if (lost_step || outcome_unknown(status)) file.in_step = false;
}

// One read chunk straight into out.
uint32_t read_chunk(const std::string &handle, int64_t count, unsigned char *out) {
    return link_transact_read(PDA_CMD_FILEREAD, chunk_text(handle.c_str(), count).c_str(), out,
                              static_cast<size_t>(count));
}

// Break and termination signals held back across a run of chunks that go
// through, and let in between chunks when one came; the hold is dropped
// before anything that waits outside a chunk (draining, opening again), so
// that a signal is never held longer than one chunk.
struct ChunkHold {
    bool on = false;
    void take() {
        if (!on) link_hold_signals();
        on = true;
    }
    void drop() {
        if (on) link_release_signals();
        on = false;
    }
    // Between chunks: a signal that came is handled now.
    void let_in() {
        if (on) link_let_pending_signals_in();
    }
    ~ChunkHold() { drop(); }
};

// After opening again: reads and drops the bytes before `position`.
uint32_t skip_to(const open_file &file, int64_t position, int64_t limit) {
    std::vector<unsigned char> scratch(static_cast<size_t>(std::min(limit, position)));
    for (int64_t done = 0; done < position;) {
        if (link_cancel_requested()) return tav::kStatusInterrupted;
        int64_t count = std::min(limit, position - done);
        uint32_t status = link_lock();
        if (status != 0) return status;
        status = read_chunk(file.device_handle, count, scratch.data());
        link_unlock();
        if (status != 0) return status;
        done += count;
    }
    return 0;
}

}  // namespace

extern "C" {

PDA_API uint32_t pda_fileopen(const char *path, const char *mode, char **handle) {
    if (handle == nullptr) return tav::kStatusBadParameter;
    std::string device_path;
    uint32_t status = device_path_of(path, PDA_PG_OPEN, &device_path);
    if (status != 0) return status;   // a name the device cannot hold is not sent
    std::string text = std::string(mode != nullptr ? mode : "") + "," + device_path;
    status = link_lock();
    if (status != 0) return status;
    lib_progress(PDA_PG_OPEN, 0);
    std::string reply;
    status = link_transact(PDA_CMD_FILEOPEN, text.c_str(), 0, true, 1, &reply);
    if (status == 0) {
        *handle = strdup(reply.c_str());
        std::lock_guard<std::mutex> guard(g_files_mutex);
        g_files[*handle] = open_file{text, reply.c_str()};
    }
    lib_progress(status == 0 ? PDA_PG_DONE : PDA_PG_FAILED, PDA_PG_OPEN);
    link_unlock();
    return status;
}

PDA_API uint32_t pda_fileclose(char *handle) {
    if (handle == nullptr) return tav::kStatusBadParameter;
    std::string device_handle = handle;
    {
        std::lock_guard<std::mutex> guard(g_files_mutex);
        auto it = g_files.find(handle);
        if (it != g_files.end()) {
            device_handle = it->second.device_handle;
            g_files.erase(it);
        }
    }
    uint32_t status = link_lock();
    if (status != 0) {
        free(handle);
        return status;
    }
    lib_progress(PDA_PG_CLOSE, 0);
    status = link_transact(PDA_CMD_FILECLOSE, device_handle.c_str(), 0, false, 1, nullptr);
    free(handle);
    lib_progress(status == 0 ? PDA_PG_DONE : PDA_PG_FAILED, PDA_PG_CLOSE);
    link_unlock();
    return status;
}

PDA_API uint32_t pda_fileread(const char *handle, int32_t size, void *buffer) {
    open_file *file = find_file(handle);
    std::string device_handle = file ? file->device_handle : handle ? handle : "";
    int64_t limit = 0;
    uint32_t status = start_transfer(handle ? device_handle.c_str() : nullptr, size, &limit);
    if (status != 0 || size <= 0) return status;
    auto *out = static_cast<unsigned char *>(buffer);
    const int64_t base = file ? file->position : 0;
    int64_t offset = 0, frontier = 0;
    int failures = 0;
    bool lost_step = file && !file->in_step;
    ChunkHold hold;
    while (offset < size) {
        hold.let_in();
        if (link_cancel_requested()) {
            status = tav::kStatusInterrupted;
            break;
        }
        if (lost_step) {
            hold.drop();
            // Back to where the caller stands: open again, read up to there.
            status = can_reopen(file, false) ? reopen(*file) : PDA_ERR_BADREPLY;
            if (status == 0 && (limit = chunk_limit(file->device_handle.c_str())) == 0) status = tav::kStatusBadParameter;
            if (status == 0) status = skip_to(*file, base + offset, limit);
            if (status == 0) {
                lost_step = false;
                continue;
            }
        } else {
            int64_t count = std::min(size - offset, limit);
            hold.take();
            if ((status = link_lock()) != 0) break;
            status = read_chunk(file ? file->device_handle : device_handle, count, out + offset);
            if (status == 0) {
                chunk_done(offset += count, size, frontier, failures);
                link_unlock();
                continue;
            }
            link_unlock();
            hold.drop();
        }
        // A cancel that cut the chunk short ends the transfer here, without
        // waiting for the line to calm down.
        if (link_cancel_requested()) status = tav::kStatusInterrupted;
        if (status == tav::kStatusInterrupted || status == tav::kStatusBadParameter) break;
        // Only a handle that can be opened again gets back in step.
        const bool unknown = outcome_unknown(status);
        if ((unknown || lost_step) && !can_reopen(file, false)) break;
        ++failures;
        if (failures == kMaxTries) break;
        lib_progress(PDA_PG_RETRY, failures);
        if (unknown && !link_drain_input(link_cancel_requested)) {
            status = PDA_ERR_BADREPLY;
            break;
        }
        lost_step = lost_step || unknown;
    }
    if (file) settle(*file, base + offset, status, lost_step);
    return status;
}

PDA_API uint32_t pda_filewrite(const char *handle, int32_t size, const void *data) {
    open_file *file = find_file(handle);
    std::string device_handle = file ? file->device_handle : handle ? handle : "";
    int64_t limit = 0;
    uint32_t status = start_transfer(handle ? device_handle.c_str() : nullptr, size, &limit);
    if (status != 0 || size <= 0) return status;
    const auto *in = static_cast<const char *>(data);
    const int64_t base = file ? file->position : 0;
    // Writing again from the start needs the whole file in this call.
    const bool rewritable = base == 0 && can_reopen(file, true);
    int64_t offset = 0, frontier = 0;
    int failures = 0;
    bool lost_step = file && !file->in_step;
    ChunkHold hold;
    while (offset < size && failures < kMaxTries) {
        hold.let_in();
        if (link_cancel_requested()) {
            status = tav::kStatusInterrupted;
            break;
        }
        if (lost_step) {
            hold.drop();
            status = rewritable ? reopen(*file) : PDA_ERR_BADREPLY;
            if (status == 0 && (limit = chunk_limit(file->device_handle.c_str())) == 0) status = tav::kStatusBadParameter;
            if (status == 0) {
                lost_step = false;
                offset = 0;
                continue;
            }
        } else {
            int64_t count = std::min(size - offset, limit);
            std::string text = chunk_text((file ? file->device_handle : device_handle).c_str(), count);
            hold.take();
            if ((status = link_lock()) != 0) break;
            status = link_transact_write(PDA_CMD_FILEWRITE, text.c_str(), in + offset, static_cast<size_t>(count));
            if (status == 0) {
                chunk_done(offset += count, size, frontier, failures);
                link_unlock();
                continue;
            }
            link_unlock();
            hold.drop();
        }
        if (link_cancel_requested()) status = tav::kStatusInterrupted;
        if (status == tav::kStatusInterrupted || status == tav::kStatusBadParameter) break;
        const bool unknown = outcome_unknown(status);
        if ((unknown || lost_step) && !rewritable) break;
        ++failures;
        lib_progress(PDA_PG_RETRY, failures);
        if (unknown && failures < kMaxTries && !link_drain_input(link_cancel_requested)) {
            status = PDA_ERR_BADREPLY;
            break;
        }
        lost_step = lost_step || unknown;
    }
    if (file) settle(*file, base + offset, status, lost_step);
    return status;
}

}  // extern "C"

int64_t transfer_chunk_limit(uint16_t max_frame, const char *handle) {
    int64_t limit = int64_t{max_frame} - kFrameReserve;
    if (limit <= 0) return 0;
    // The device reads the text's length byte as signed.
    size_t text_length = chunk_text(handle, limit).size();
    if (text_length >= 128) return 0;
    // A write frame holds the length byte, the text, the content and '#'.
    if (1 + static_cast<int64_t>(text_length) + limit + 1 > kMaxFrameLength) return 0;
    return limit;
}
