// File contents: open, read and write in chunks sized from the device's
// frame limit, close.
#include <cstdlib>
#include <cstring>
#include <string>

#include "link.h"
#include "pda.h"

namespace {

constexpr int kMaxTries = 4;

// The part of a frame that is not chunk content.
constexpr int kFrameReserve = 100;
// Largest length field of a request frame.
constexpr int64_t kMaxFrameLength = 0xFFFF;

std::string chunk_text(const char *handle, int64_t count) {
    return std::string(handle) + ":" + std::to_string(count);
}

// The chunk limit for `handle`, or 0 when the device's frame limit cannot
// carry a chunk together with its request text.
int64_t chunk_limit(const char *handle) {
    int64_t limit = int64_t{link_info.max_frame} - kFrameReserve;
    if (limit <= 0) return 0;
    // The device reads the text's length byte as signed.
    size_t text_length = chunk_text(handle, limit).size();
    if (text_length >= 128) return 0;
    // A write frame holds the length byte, the text, the content and '#'.
    if (1 + static_cast<int64_t>(text_length) + limit + 1 > kMaxFrameLength) return 0;
    return limit;
}

int32_t percent(int64_t done, int64_t size) { return static_cast<int32_t>(done * 100 / size); }

// Common start of a transfer: the limit into *limit, or a status that ends
// the transfer before anything is sent.
uint32_t start_transfer(const char *handle, int32_t size, int64_t *limit) {
    if (size > 0) {
        if (!port_is_open()) return kStatusNoPort;
        if (handle == nullptr || (*limit = chunk_limit(handle)) == 0) return kStatusBadParameter;
    }
    lib_progress(PDA_PG_TRANSFER, 0);
    return 0;
}

}  // namespace

extern "C" {

PDA_API uint32_t pda_fileopen(const char *path, const char *mode, char **handle) {
    if (handle == nullptr) return kStatusBadParameter;
    std::string device_path;
    uint32_t status = device_path_of(path, PDA_PG_OPEN, &device_path);
    if (status != 0) return status;   // a name the device cannot hold is not sent
    std::string text = std::string(mode != nullptr ? mode : "") + "," + device_path;
    status = link_lock();
    if (status != 0) return status;
    lib_progress(PDA_PG_OPEN, 0);
    std::string reply;
    status = link_transact(PDA_CMD_FILEOPEN, text.c_str(), 0, true, 1, &reply);
    if (status == 0) *handle = strdup(reply.c_str());
    lib_progress(status == 0 ? PDA_PG_DONE : PDA_PG_FAILED, PDA_PG_OPEN);
    link_unlock();
    return status;
}

PDA_API uint32_t pda_fileclose(char *handle) {
    if (handle == nullptr) return kStatusBadParameter;
    uint32_t status = link_lock();
    if (status != 0) {
        free(handle);
        return status;
    }
    lib_progress(PDA_PG_CLOSE, 0);
    status = link_transact(PDA_CMD_FILECLOSE, handle, 0, false, 1, nullptr);
    free(handle);
    lib_progress(status == 0 ? PDA_PG_DONE : PDA_PG_FAILED, PDA_PG_CLOSE);
    link_unlock();
    return status;
}

PDA_API uint32_t pda_fileread(const char *handle, int32_t size, void *buffer) {
    int64_t limit = 0;
    uint32_t status = start_transfer(handle, size, &limit);
    if (status != 0) return status;
    auto *out = static_cast<unsigned char *>(buffer);
    int64_t offset = 0, remaining = size;
    int failures = 0;
    while (remaining > 0) {
        int64_t count = remaining < limit ? remaining : limit;
        std::string text = chunk_text(handle, count);
        if ((status = link_lock()) != 0) return status;
        std::string reply;
        status = link_transact(PDA_CMD_FILEREAD, text.c_str(), 0, true, 2, &reply);
        // A reply of another size than asked is as good as none.
        if (status == 0 && static_cast<int64_t>(reply.size()) != count) status = PDA_ERR_BADREPLY;
        if (status == 0) {
            std::memcpy(out + offset, reply.data(), static_cast<size_t>(count));
            offset += count;
            lib_progress(PDA_PG_TRANSFER, percent(offset, size));
            link_unlock();
            remaining -= limit;
            failures = 0;
        } else {
            ++failures;
            if (failures < kMaxTries) lib_progress(PDA_PG_RETRY, failures);
            link_unlock();
            if (failures == kMaxTries) break;
        }
    }
    return status;
}

PDA_API uint32_t pda_filewrite(const char *handle, int32_t size, const void *data) {
    int64_t limit = 0;
    uint32_t status = start_transfer(handle, size, &limit);
    if (status != 0) return status;
    const auto *in = static_cast<const char *>(data);
    int64_t offset = 0, remaining = size;
    int failures = 0;
    while (remaining > 0 && failures < kMaxTries) {
        int64_t count = remaining < limit ? remaining : limit;
        std::string text = chunk_text(handle, count);
        std::string payload(1, static_cast<char>(text.size()));
        payload += text;
        payload.append(in + offset, static_cast<size_t>(count));
        if ((status = link_lock()) != 0) return status;
        status = link_transact(PDA_CMD_FILEWRITE, payload.data(), static_cast<uint16_t>(payload.size()), false,
                               1, nullptr);
        if (status == 0) {
            offset += count;
            remaining -= limit;
            failures = 0;
            lib_progress(PDA_PG_TRANSFER, percent(offset, size));
        } else {
            ++failures;
            lib_progress(PDA_PG_RETRY, failures);
        }
        link_unlock();
    }
    return status;
}

}  // extern "C"
