// The progress function the caller installed (pda_set_progressfn).
#pragma once

#include <cstdint>

// Reports to it, on the caller's thread.
void lib_progress(int32_t code, int32_t value);
