// Internal consistency checks: guard system calls that do not fail in normal
// use. A failed check aborts the process, with the port and the lock file
// put back as they were found.
#pragma once

[[noreturn]] void lib_check_failed(const char *condition, unsigned line);

// Registers what a failed check puts back before the process ends (the
// line's settings, the port's lock file): whoever changes such a thing
// registers its undo once. Safe to run in a signal handler.
void check_at_failure(void (*undo)());

#define LIB_CHECK(cond, text)                                                                                          \
    do {                                                                                                               \
        if (!(cond)) lib_check_failed(text, __LINE__);                                                                 \
    } while (0)
