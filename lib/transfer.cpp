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
#include "step.h"
#include "syserr.h"
#include "transfer.h"

namespace {

constexpr int kMaxTries = 4;

// The part of a frame that is not chunk content.
constexpr int kFrameReserve = 100;
// Largest length field of a request frame.
constexpr int64_t kMaxFrameLength = 0xFFFF;
// While the line is careful, read chunks take this many sizes in turn, so
// that an answer that came again (and is taken for the next chunk's) has
// the wrong size.
constexpr int64_t kSizesInTurn = 3;

std::string chunk_text(const char *handle, int64_t count) { return std::string(handle) + ":" + std::to_string(count); }

int64_t chunk_limit(const char *handle) { return transfer_chunk_limit(link_info.max_frame, handle); }

int32_t percent(int64_t done, int64_t size) { return static_cast<int32_t>(done * 100 / size); }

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
    unsigned generation = 0;     // reset generation the device handle belongs to
    int64_t position = 0;        // bytes moved by complete chunks
    bool in_step = true;         // false when the device may stand elsewhere
    int64_t turn = 0;            // of the read sizes in turn: goes on from call to call
};

std::mutex g_files_mutex;
std::map<const char *, open_file> g_files;   // by the handle given out
// The device names of write opens that failed since the last reset: one may
// have been carried out all the same, its answer displaced, and the device
// then holds a handle nobody knows.
std::vector<std::string> g_failed_writes;
unsigned g_failed_writes_generation = 0;

open_file *find_file(const char *handle) {
    std::lock_guard<std::mutex> guard(g_files_mutex);
    auto it = g_files.find(handle);
    return it == g_files.end() ? nullptr : &it->second;
}

// Whether the device may have carried the request out.
bool outcome_unknown(uint32_t status) { return status == PDA_ERR_TIMEOUT || status == PDA_ERR_BADREPLY; }

// A handle of the device's that a reset of the link has dropped.
bool handle_dead(const open_file *file) { return file && file->generation != link_reset_generation(); }

// Opening again must not change the file: a read mode for reading; for
// writing only "od", which creates or truncates, so that writing again from
// the start gives the same file.
bool can_reopen(const open_file *file, bool writing) {
    if (file == nullptr) return false;
    if (writing) return file->open_text.rfind("od,", 0) == 0;
    return !file->open_text.empty() && file->open_text[0] == 'r';
}

// The open exchange, under the lock. An answer in doubt may mean that the
// device holds a handle nobody knows: the link is reset so that it drops it,
// and the file is opened once more: a read changes nothing on the device,
// and a write's open makes or empties the name it was asked to make or
// empty, whether or not the first one was carried out.
uint32_t open_exchange(const std::string &text, std::string *handle) {
    const bool reading = !text.empty() && text[0] == 'r';
    for (int round = 0;; ++round) {
        std::string reply;
        uint32_t status = link_transact(PDA_CMD_FILEOPEN, text.c_str(), 0, true, 1, &reply);
        if (status == 0 && reply.empty()) status = PDA_ERR_BADREPLY;
        // Opening for writing makes or empties a file: its answer is checked
        // at once. A read's shows at its first chunk.
        const bool doubt = reading ? step_answer_in_doubt() : step_confirm_change();
        if (!doubt && status != PDA_ERR_BADREPLY) {
            if (status == 0) *handle = reply.c_str();
            return status;
        }
        const uint32_t reset = link_reset_handles();
        if (reset != 0) return reset;
        if (round > 0) return outcome_unknown(status) ? status : PDA_ERR_BADREPLY;
    }
}

// The close exchange, under the lock: a handle that a reset dropped is
// closed already. A close whose answer is in doubt is made again once the
// line is back in step (the device's "unknown handle" says it was closed).
// A close that failed may leave the device holding the handle (and the
// file, which it then refuses to erase or rename): the link is reset so
// that it drops it.
uint32_t close_exchange(const std::string &device_handle, bool dead, bool writing) {
    if (dead) return 0;
    uint32_t status = link_transact(PDA_CMD_FILECLOSE, device_handle.c_str(), 0, false, 1, nullptr);
    // The close of a write commits the file: its answer is checked at once.
    if (writing ? step_confirm_change() : step_answer_in_doubt()) {
        status = link_transact(PDA_CMD_FILECLOSE, device_handle.c_str(), 0, false, 1, nullptr);
        if ((status == 0 || status == PDA_ERR_DEV_BADHANDLE) && !step_confirm_change()) return 0;
        return link_reset_handles();
    }
    if (status == 0) return 0;
    const uint32_t reset = link_reset_handles();
    return reset != 0 ? reset : status;
}

// Closes the device's handle and opens the file again.
uint32_t reopen(open_file &file) {
    uint32_t status = link_lock();
    if (status != 0) return status;
    status = close_exchange(file.device_handle, handle_dead(&file), !can_reopen(&file, false));
    std::string handle;
    if (status == 0 || !outcome_unknown(status)) status = open_exchange(file.open_text, &handle);
    if (status == 0) {
        file.device_handle = handle;
        file.generation = link_reset_generation();
    }
    link_unlock();
    return status;
}

// Break and termination signals held back across a run of chunks that go
// through, and let in between chunks when one came; the hold is dropped
// before anything that waits outside a chunk (opening again), so that a
// signal is never held longer than one chunk.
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

// What differs between reading and writing in the one chunk loop.
struct Direction {
    bool writing;
    // A read reports the first three retries of a chunk and gives up at the
    // fourth failure unreported; a write reports all four.
    bool report_last_retry;
    // How a transfer whose place on the device is lost gets back in step:
    // a read opens the file again and reads up to where it stood; a write
    // opens it again ("od" empties it) and writes from the start, which only
    // a transfer that holds the whole file can do.
    bool from_start_only;
};

constexpr Direction kRead{false, false, false};
constexpr Direction kWrite{true, true, true};

// One chunk of `count` bytes: a write sends them from `data`, a read puts
// them there.
uint32_t chunk_exchange(const Direction &d, const std::string &handle, int64_t count, unsigned char *data) {
    const std::string text = chunk_text(handle.c_str(), count);
    if (d.writing) return link_transact_write(PDA_CMD_FILEWRITE, text.c_str(), data, static_cast<size_t>(count));
    return link_transact_read(PDA_CMD_FILEREAD, text.c_str(), data, static_cast<size_t>(count));
}

// The size of the next chunk: the limit, or while the line is careful the
// limit and two sizes below it in turn (reads only).
int64_t next_count(const Direction &d, int64_t left, int64_t limit, int64_t &turn) {
    int64_t count = limit;
    if (!d.writing && step_careful() && limit > kSizesInTurn) count -= turn++ % kSizesInTurn;
    return std::min(left, count);
}

// Where a transfer left the handle: a later one starts there, and first gets
// back in step when this one gave up not knowing what the device did.
void settle(open_file &file, int64_t position, uint32_t status, bool lost_step) {
    file.position = position;
    if (status == 0) file.in_step = true;
    else if (lost_step || outcome_unknown(status)) file.in_step = false;
}

// A chunk went through. Failures count afresh, and progress is shown, only
// past the furthest point reached: going over old ground again is no progress.
void chunk_done(int64_t offset, int64_t size, int64_t &frontier, int &failures) {
    if (offset <= frontier) return;
    frontier = offset;
    failures = 0;
    lib_progress(PDA_PG_TRANSFER, percent(offset, size));
}

// The one chunk loop of reads and writes. `buffer` holds `size` bytes: the
// data to write, or room for what is read.
uint32_t move_chunks(const Direction &d, const char *handle, int32_t size, unsigned char *buffer) {
    open_file *file = find_file(handle);
    const std::string given = handle ? handle : "";
    auto device_handle = [&]() -> const std::string & { return file ? file->device_handle : given; };
    if (size > 0 && !port_is_open()) return tav::kStatusNotReady;
    int64_t limit = handle ? chunk_limit(device_handle().c_str()) : 0;
    if (size > 0 && limit == 0) return tav::kStatusBadParameter;
    lib_progress(PDA_PG_TRANSFER, 0);
    if (size <= 0) return 0;

    const int64_t base = file ? file->position : 0;
    // Opening again puts the device at the file's start: a read skips what
    // came before this call, a write can only start over.
    const bool can_go_back = can_reopen(file, d.writing) && (!d.from_start_only || base == 0);
    int64_t offset = 0, frontier = 0, own_turn = 0;
    // A caller that reads a chunk a call still gets sizes in turn.
    int64_t &turn = file ? file->turn : own_turn;
    int failures = 0;
    uint32_t status = 0;
    bool lost_step = file && (!file->in_step || handle_dead(file));
    std::vector<unsigned char> skipped;
    ChunkHold hold;
    while (offset < size) {
        hold.let_in();
        if (link_cancel_requested()) {
            status = tav::kStatusInterrupted;
            break;
        }
        if (lost_step) {
            hold.drop();
            status = can_go_back ? reopen(*file) : PDA_ERR_BADREPLY;
            // A line that could not be brought back in step is not tried again.
            if (status != 0 && step_in_doubt()) break;
            if (status == 0 && (limit = chunk_limit(device_handle().c_str())) == 0) status = tav::kStatusBadParameter;
            if (status == 0) {
                // Everything this call moved goes again: its answers may
                // have been others'. A read first passes what came before.
                lost_step = false;
                offset = 0;
                for (int64_t passed = 0; passed < base && status == 0;) {
                    const int64_t count = next_count(d, base - passed, limit, turn);
                    skipped.resize(static_cast<size_t>(count));
                    if ((status = link_lock()) != 0) break;
                    status = chunk_exchange(d, device_handle(), count, skipped.data());
                    link_unlock();
                    passed += count;
                    if (link_cancel_requested()) status = tav::kStatusInterrupted;
                }
                if (status == 0) continue;
                lost_step = true;
            }
        } else {
            const int64_t count = next_count(d, size - offset, limit, turn);
            const unsigned long evidence = step_evidence();
            hold.take();
            if ((status = link_lock()) != 0) break;
            status = chunk_exchange(d, device_handle(), count, buffer + offset);
            // Stray bytes before this chunk put the data read since the
            // last opening in doubt; a write's checks come after it.
            if (status == 0 && (d.writing || step_evidence() == evidence)) {
                chunk_done(offset += count, size, frontier, failures);
                link_unlock();
                continue;
            }
            link_unlock();
            hold.drop();
            if (status == 0) {
                offset += count;
                lost_step = true;
            }
        }
        // A handle the device does not know is not the one it gave: the
        // answer to the open was garbled, and the device may hold a handle
        // nobody knows. A reset drops it, and the file is opened again.
        if (status == PDA_ERR_DEV_BADHANDLE && can_go_back && link_lock() == 0) {
            const uint32_t reset = link_reset_handles();
            link_unlock();
            if (reset == 0) lost_step = true;
        }
        // A cancel that cut the chunk short ends the transfer here.
        if (link_cancel_requested()) status = tav::kStatusInterrupted;
        if (status == tav::kStatusInterrupted || status == tav::kStatusBadParameter) break;
        // Only a handle that can be opened again gets back in step.
        const bool unknown = outcome_unknown(status) || lost_step;
        if (unknown && !can_go_back) {
            if (status == 0) status = PDA_ERR_BADREPLY;
            break;
        }
        ++failures;
        if (failures == kMaxTries && !d.report_last_retry) break;
        lib_progress(PDA_PG_RETRY, failures);
        if (failures == kMaxTries) break;
        lost_step = unknown;
    }
    if (status == 0 && offset < size) status = PDA_ERR_BADREPLY;
    if (file) settle(*file, base + offset, status, lost_step);
    return status;
}

}   // namespace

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
    std::string device_handle;
    status = open_exchange(text, &device_handle);
    if (status == 0) {
        *handle = strdup(device_handle.c_str());
        std::lock_guard<std::mutex> guard(g_files_mutex);
        g_files[*handle] = open_file{text, device_handle, link_reset_generation()};
    } else if (text[0] != 'r') {
        std::lock_guard<std::mutex> guard(g_files_mutex);
        if (g_failed_writes_generation != link_reset_generation()) g_failed_writes.clear();
        g_failed_writes_generation = link_reset_generation();
        g_failed_writes.push_back(device_path);
    }
    lib_progress(status == 0 ? PDA_PG_DONE : PDA_PG_FAILED, PDA_PG_OPEN);
    link_unlock();
    return status;
}

PDA_API uint32_t pda_fileclose(char *handle) {
    if (handle == nullptr) return tav::kStatusBadParameter;
    std::string device_handle = handle;
    bool dead = false, writing = true;
    {
        std::lock_guard<std::mutex> guard(g_files_mutex);
        auto it = g_files.find(handle);
        if (it != g_files.end()) {
            device_handle = it->second.device_handle;
            dead = handle_dead(&it->second);
            writing = !can_reopen(&it->second, false);
            g_files.erase(it);
        }
    }
    uint32_t status = link_lock();
    if (status != 0) {
        free(handle);
        return status;
    }
    lib_progress(PDA_PG_CLOSE, 0);
    status = close_exchange(device_handle, dead, writing);
    free(handle);
    lib_progress(status == 0 ? PDA_PG_DONE : PDA_PG_FAILED, PDA_PG_CLOSE);
    link_unlock();
    return status;
}

PDA_API uint32_t pda_fileread(const char *handle, int32_t size, void *buffer) {
    return move_chunks(kRead, handle, size, static_cast<unsigned char *>(buffer));
}

PDA_API uint32_t pda_filewrite(const char *handle, int32_t size, const void *data) {
    return move_chunks(kWrite, handle, size, static_cast<unsigned char *>(const_cast<void *>(data)));
}

}   // extern "C"

bool transfer_write_open_failed(const std::string &device_path) {
    std::lock_guard<std::mutex> guard(g_files_mutex);
    return g_failed_writes_generation == link_reset_generation() &&
           std::find(g_failed_writes.begin(), g_failed_writes.end(), device_path) != g_failed_writes.end();
}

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
