// The trace: closed unless TAVTRACE names a file, to which it then appends.
#pragma once

namespace tav {

// Opens the file TAVTRACE names, once; nothing when it names none.
void trace_open();
// One entry: "NAME:LINE,THREAD" and the formatted text.
void trace(const char *name, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The same with a fixed text, safe in a signal handler.
void trace_from_signal(const char *name, int line, const char *message);

}   // namespace tav

#define TRACE(name, ...) tav::trace(name, __LINE__, __VA_ARGS__)
