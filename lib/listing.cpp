// Directory listings and single entries: pda_findfirst/findnext/findclose,
// pda_file_getdata and pda_set_sortorder.
#include <algorithm>
#include <cstring>
#include <vector>

#include "link.h"
#include "pda.h"
#include "posix/conv.h"
#include "records.h"
#include "step.h"
#include "syserr.h"

namespace {

// What a record's cursor points to: the sorted entries and the next one due.
struct listing {
    std::vector<entry_record> entries;
    size_t next = 0;
};

void fill_record(const entry_record &entry, pda_finddata *record) {
    std::string name = conv_from_device(entry.name.c_str());
    // A converted name too long for the field is shown as received.
    if (name.size() >= sizeof record->name) name = entry.name;
    std::memset(record->name, 0, sizeof record->name);
    std::memcpy(record->name, name.data(), name.size());
    record->attrib = entry.attrib;
    record->size = entry.size;
    record->mtime = entry.mtime;
}

// Bounds of one listing, far above any real directory: a stream that passes
// them is not a directory listing, and memory must not grow without end.
constexpr size_t kMaxEntries = 1000000;
constexpr int64_t kMaxStreamBytes = int64_t{128} << 20;

// A whole listing must be in within this many time-outs (10 minutes at the
// default) plus twice the line time of what came: a device that trickles
// records, each in time, cannot hold a caller for hours, while a folder of
// any size that comes at the line's rate still comes through, at 9600 bit/s
// too. A larger TAVTIMEOUT allows more.
constexpr int64_t kListingTimeouts = 40;

// Reads the entry stream that follows the listing request's ACK, up to its
// zero count. A malformed record does not stop the reading, so that the line
// stays in step; it fails the listing afterwards. Each record must arrive
// whole within the time-out and its line time, the whole stream within
// kListingTimeouts time-outs, and a cancel request stops the stream between
// records.
uint32_t receive_entries(std::vector<entry_record> &entries) {
    bool malformed = false;
    int32_t received = 0;
    int64_t bytes = 0;
    const int64_t start_total = link_now_ms() + kListingTimeouts * port_timeout_ms();
    for (;;) {
        const int64_t total = start_total + 2 * link_line_ms(static_cast<size_t>(bytes));
        // Signals are held back for one record at a time, not the whole
        // stream. Records already read from the line take no time to take
        // apart, so the check is made whenever the line must be read again.
        if (!link_input_buffered()) link_let_pending_signals_in();
        if (link_cancel_requested()) return tav::kStatusInterrupted;
        int64_t deadline = std::min(link_deadline(1), total);
        // After a malformed record the stream is out of step: a wait that
        // ends in a time-out is its consequence.
        const uint32_t cut = malformed ? PDA_ERR_BADREPLY : PDA_ERR_TIMEOUT;
        unsigned char count = 0;
        if (!link_receive_by(&count, 1, deadline)) return cut;
        if (count == 0) break;
        deadline = std::min(deadline + link_line_ms(count), total);
        unsigned char body[255];
        if (!link_receive_by(body, count, deadline)) return cut;
        bytes += 1 + count;
        if (static_cast<size_t>(received) >= kMaxEntries || bytes > kMaxStreamBytes)
            return tav::sys_status_from_errno(EMSGSIZE);
        entry_record entry;
        if (parse_entry_record(body, count, &entry)) entries.push_back(std::move(entry));
        else malformed = true;
        lib_progress(PDA_PG_LISTING, ++received);
    }
    return malformed ? PDA_ERR_BADREPLY : 0;
}

// How many listings of one folder are made at most when they are in doubt:
// after a malformed record, two more that agree, or a fourth that decides.
constexpr int kListings = 4;

bool same_entries(const std::vector<entry_record> &a, const std::vector<entry_record> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const entry_record &x, const entry_record &y) {
        return x.attrib == y.attrib && x.size == y.size && x.mtime == y.mtime && x.name == y.name;
    });
}

// One listing request and its stream, under the lock. `doubtful` tells of
// a malformed record, or of bytes after the stream's end on a careful line.
uint32_t list_once(const std::string &device_path, std::vector<entry_record> &entries, bool &doubtful) {
    entries.clear();
    doubtful = false;
    uint32_t status = link_lock();
    if (status != 0) return status;
    status = link_cancel_requested() ? tav::kStatusInterrupted
                                     : link_transact(PDA_CMD_LISTDIR, device_path.c_str(), 0, false, 1, nullptr);
    if (status == 0) status = receive_entries(entries);
    if (status == PDA_ERR_BADREPLY || (status == 0 && step_quiet_after_stream())) {
        doubtful = true;
        step_note_doubt();
    }
    link_unlock();
    return status;
}

// The listing of a folder. One that was in doubt is made again until two
// agree, a further one deciding; they must agree, else the listing fails.
uint32_t list_checked(const std::string &device_path, std::vector<entry_record> &entries) {
    std::vector<std::vector<entry_record>> clean;
    bool doubted = false;
    for (int listing = 0; listing < kListings; ++listing) {
        bool doubtful = false;
        std::vector<entry_record> got;
        const uint32_t status = list_once(device_path, got, doubtful);
        if (!doubtful && status != 0) return status;
        if (!doubtful) {
            sort_entries(got);
            if (!doubted) {
                entries = std::move(got);
                return 0;
            }
            for (const auto &earlier : clean)
                if (same_entries(earlier, got)) {
                    entries = std::move(got);
                    return 0;
                }
            clean.push_back(std::move(got));
        }
        doubted = true;
    }
    return PDA_ERR_BADREPLY;
}

}   // namespace

extern "C" {

PDA_API uint32_t pda_findfirst(const char *path, int32_t, pda_finddata *record) {
    std::string device_path;
    record->cursor = nullptr;
    uint32_t status = device_path_of(path, -1, &device_path);
    if (status != 0) return status;   // a name the device cannot hold is not sent
    if (!port_is_open()) return tav::kStatusNotReady;
    std::vector<entry_record> entries;
    status = list_checked(device_path, entries);
    if (status == 0 && entries.empty()) status = tav::kStatusNoEntry;
    if (status == 0) {
        auto *list = new listing{std::move(entries), 1};
        fill_record(list->entries.front(), record);
        record->cursor = list;
    }
    lib_progress(PDA_PG_DONE, PDA_PG_LISTING);
    return status;
}

PDA_API uint32_t pda_findnext(pda_finddata *record) {
    if (record == nullptr || record->cursor == nullptr) return 1;
    auto *list = static_cast<listing *>(record->cursor);
    if (list->next >= list->entries.size()) return 1;
    fill_record(list->entries[list->next++], record);
    return 0;
}

PDA_API uint32_t pda_findclose(pda_finddata *record) {
    if (record == nullptr) return 0;
    delete static_cast<listing *>(record->cursor);
    record->cursor = nullptr;
    return 0;
}

PDA_API uint32_t pda_file_getdata(const char *name, pda_finddata *record) {
    std::string device_name;
    uint32_t status = device_path_of(name, PDA_PG_GETDATA, &device_name);
    if (status != 0) return status;   // a name the device cannot hold is not sent
    if (device_name.find_first_of("?*") != std::string::npos || device_name == "ROM::") return tav::kStatusBadParameter;
    status = link_lock();
    if (status != 0) return status;
    lib_progress(PDA_PG_GETDATA, 0);
    std::string reply;
    status = link_transact(PDA_CMD_GETDATA, device_name.c_str(), 0, true, 1, &reply);
    entry_record entry;
    if (status == 0 && !parse_entry_record(reply.data(), reply.size(), &entry)) status = PDA_ERR_BADREPLY;
    if (status == 0) fill_record(entry, record);
    lib_progress(status == 0 ? PDA_PG_DONE : PDA_PG_FAILED, PDA_PG_GETDATA);
    link_unlock();
    return status;
}

PDA_API uint32_t pda_set_sortorder(const char *order) { return sortorder_set(order); }

}   // extern "C"
