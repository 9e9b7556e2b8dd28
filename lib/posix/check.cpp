#include "check.h"

#include <cstdio>
#include <cstdlib>

namespace {

void (*g_undo[4])() = {};

}   // namespace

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
    // A library does not end its caller's process by exit: it aborts, as an
    // assertion does, which runs no exit handler. What was changed is put
    // back here first.
    for (auto undo : g_undo)
        if (undo != nullptr) undo();
    abort();
}
