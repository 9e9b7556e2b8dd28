// The size of a transfer's chunks: a rule of the library alone.
#pragma once

#include <cstdint>

// The most content one chunk request of `handle` carries for a device whose
// largest frame is max_frame; 0 when such a frame cannot carry a chunk
// together with its request text.
int64_t transfer_chunk_limit(uint16_t max_frame, const char *handle);
