#include "check.h"

#include <cstdio>
#include <unistd.h>

namespace {

void (*g_undo[4])() = {};

} // namespace

void check_at_failure(void (*undo)()) {
    for (auto &slot : g_undo) {
        if (slot == undo) return;
        if (slot == nullptr) {
            slot = undo;
            return;
        }
    }
}

[[noreturn]] void lib_check_failed(const char *condition, unsigned line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", condition, "link", line);
    fflush(stderr);
    // _exit skips the exit handlers: what was changed is put back here.
    for (auto undo : g_undo)
        if (undo != nullptr) undo();
    _exit(3);
}
