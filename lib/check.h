// Internal consistency checks: guard system calls that do not fail in normal use.
#pragma once

[[noreturn]] void lib_check_failed(const char *condition, unsigned line);

#define LIB_CHECK(cond, text) \
    do { if (!(cond)) lib_check_failed(text, __LINE__); } while (0)
