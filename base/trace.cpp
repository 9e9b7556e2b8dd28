/*
 * Appends entries to one shared stream, which stays null, and the writers silent, until trace_open
 * finds a file name in the environment. Ordinary code writes through stdio and flushes after each
 * entry, so that finished entries are in the file before a signal handler writes to the same
 * descriptor past the buffer.
 */
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

FILE *g_trace = nullptr;

}   // namespace

namespace tav {

void trace_open() {
    if (g_trace) return;
    const char *name = getenv("TAVTRACE");
    if (name && *name) g_trace = fopen(name, "a");
}

void trace(const char *name, int line, const char *fmt, ...) {
    if (!g_trace) return;
    fprintf(g_trace, "%s:%d,%d \n", name, line, static_cast<int>(gettid()));
    va_list args;
    va_start(args, fmt);
    vfprintf(g_trace, fmt, args);
    va_end(args);
    fputc('\n', g_trace);
    fflush(g_trace);
}

// Formatted by hand and written with write(2): stdio is not safe in a
// signal handler.
void trace_from_signal(const char *name, int line, const char *message) {
    if (!g_trace) return;
    char buf[160];
    size_t n = 0;
    // Text that does not fit the 160 bytes is cut off.
    auto put = [&](const char *s) {
        while (*s && n < sizeof buf) buf[n++] = *s++;
    };
    auto put_number = [&](long v) {
        char digits[24];
        int k = 0;
        bool negative = v < 0;
        // Negated as unsigned, since -v would overflow for LONG_MIN.
        unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            // Digits come lowest first, 42 as '2' then '4', so they are copied out backwards
            // below.
            digits[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative && n < sizeof buf) buf[n++] = '-';
        while (k && n < sizeof buf) buf[n++] = digits[--k];
    };
    put(name);
    put(":");
    put_number(line);
    put(",");
    put_number(static_cast<long>(gettid()));
    put(" \n");
    put(message);
    put("\n");
    if (write(fileno(g_trace), buf, n) < 0) return;
}

}   // namespace tav
