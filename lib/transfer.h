// The size of a transfer's chunks: a rule of the library alone.
#pragma once

#include <cstdint>
#include <string>

// The most content one chunk request of `handle` carries for a device whose
// largest frame is max_frame; 0 when such a frame cannot carry a chunk
// together with its request text.
int64_t transfer_chunk_limit(uint16_t max_frame, const char *handle);

// Whether an open for writing of `device_path` failed since the last reset:
// it may have been carried out all the same, and the device may hold the
// file open under a handle nobody knows.
bool transfer_write_open_failed(const std::string &device_path);
