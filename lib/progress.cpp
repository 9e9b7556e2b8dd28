/*
 * Passes progress reports to one process-wide callback.
 */
#include "progress.h"

#include "pda.h"

namespace {

void progress_nothing(int32_t, int32_t) {}

pda_progressfn g_progress = progress_nothing;

}   // namespace

void lib_progress(int32_t code, int32_t value) { g_progress(code, value); }

extern "C" {

// Null restores the do-nothing function, so lib_progress needs no check.
void pda_set_progressfn(pda_progressfn fn) { g_progress = fn ? fn : progress_nothing; }

}   // extern "C"
