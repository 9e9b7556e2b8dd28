// The link lifecycle and the library's own services: capabilities, error
// texts, progress, cancel request, trace and internal checks.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "check.h"
#include "link.h"
#include "pda.h"
#include "posix/lockfile.h"

namespace {

// Stands in when no function is set, so that lib_progress can call g_progress without a null test.
void progress_nothing(int32_t, int32_t) {}

pda_progressfn g_progress = progress_nothing;
// Set from signal handlers and read by ordinary code, hence a type that is stored in one step and
// read afresh each time.
volatile sig_atomic_t g_cancel_requested = 0;
FILE *g_trace = nullptr;

constexpr const char kVersion[] = "version 0.30";

} // namespace

void lib_progress(int32_t code, int32_t value) { g_progress(code, value); }
bool lib_cancel_requested() { return g_cancel_requested != 0; }

// On failure this makes the start and failure reports itself, because the caller returns without
// starting its exchange. On success it stays silent, since the exchange makes its own reports. A
// negative progress code suppresses both.
uint32_t device_path_of(const char *path, int32_t progress, std::string *out) {
    const uint32_t status = conv_to_device(path, out);
    if (status != 0 && progress >= 0) {
        lib_progress(progress, 0);
        lib_progress(PDA_PG_FAILED, progress);
    }
    return status;
}

[[noreturn]] void lib_check_failed(const char *condition, unsigned line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", condition, "link", line);
    fflush(stderr);
    // _exit skips the exit handlers: the port and the lock file are left
    // as they were found here.
    port_restore_at_exit();
    lockfile_release();
    _exit(3);
}

void trace_open() {
    // The first file opened is kept for later links. When TAVTRACE is unset or empty, or the file
    // cannot be opened, g_trace stays null and tracing is off.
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
    // trace_from_signal writes to the descriptor directly, past the stdio buffer. Without this
    // flush, older entries could land after its text, and those still buffered would be lost on
    // _exit.
    fflush(g_trace);
}

// The cancel request comes from signal handlers: format by hand and write(2),
// since stdio is not safe there.
void trace_from_signal(const char *name, int line, const char *message) {
    if (!g_trace) return;
    // A longer entry is cut at 160 bytes, since put and put_number both stop at the end of the
    // buffer.
    char buf[160];
    size_t n = 0;
    auto put = [&](const char *s) { while (*s && n < sizeof buf) buf[n++] = *s++; };
    auto put_number = [&](long v) {
        char digits[24];
        int k = 0;
        bool negative = v < 0;
        // Negated as unsigned, because the most negative long has no positive counterpart. The
        // digits then come out last first: 305 is stored as 5, 0, 3 and copied backwards.
        unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do { digits[k++] = static_cast<char>('0' + u % 10); u /= 10; } while (u);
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

extern "C" {

// Only the port name is used. The line starts at TAVBPS or 9600 bit/s with 8 data bits, no parity
// and 1 stop bit, whatever the caller passes for the rest.
uint32_t pda_machine_link(const char *port, const char *, int32_t, char, int16_t, int16_t) {
    trace_open();
    if (uint32_t status = port_open(port)) return status;
    port_setup(getenv("TAVBPS"), 9600, 'N', 8, 1);
    lib_progress(PDA_PG_LINK, 0);
    // Fills link_info, from which the speed and the code page are taken below. On failure the port
    // is given up again, so that a later call can open it.
    if (uint32_t status = link_open(&link_info)) {
        port_close();
        link_clear_linked();
        lib_progress(PDA_PG_FAILED, PDA_PG_LINK);
        return status;
    }
    int32_t bps = link_info.max_bps;
    // The variable can only lower the device's maximum: with 115200 from the device, 38400 gives
    // 38400, while 230400 or 0 leaves 115200.
    if (const char *cap = getenv("TAVMAXBPS")) {
        const int32_t limit = parse_decimal(cap);
        if (limit > 0 && limit < bps) bps = limit;
    }
    lib_progress(PDA_PG_SPEED, bps);
    if (bps > 9600) link_set_speed(bps);
    lib_progress(PDA_PG_DONE, PDA_PG_LINK);
    // The code page is known only once the link is up. This just records it; the converters are
    // opened by the first name that needs them.
    conv_create(link_info.codepage);
    return 0;
}

void pda_machine_unlink(void) {
    lib_progress(PDA_PG_UNLINK, 0);
    // Each step has its own test, so the call also works with no link or no open port. The link is
    // closed first, as that needs the port.
    if (link_is_linked()) link_close();
    if (port_is_open()) {
        port_close();
        link_clear_linked();
    }
    // Until the next conv_create, names pass through unconverted.
    conv_free();
    lib_progress(PDA_PG_DONE, PDA_PG_UNLINK);
}

uint32_t pda_machine_linked(void) { return link_is_linked() ? 1 : 0; }

uint32_t pda_machine_get_error(int32_t number, char *text) {
    if (!text) return PDA_ERR_BUFFER;
    return link_error_text(number, text);
}

void pda_set_progressfn(pda_progressfn fn) { g_progress = fn ? fn : progress_nothing; }

void pda_request_cancel(void) {
    // Only notes the request, for lib_cancel_requested to report; a flag store and write(2) are
    // all that a signal handler has to run here.
    g_cancel_requested = 1;
    trace_from_signal("link_cancel", __LINE__, "Link cancel req.\n");
}

uint32_t pda_query_capability(uint32_t type, void *buffer, int32_t buffer_size) {
    const pda_deviceinfo &d = link_info;
    unsigned char value[4];
    // Numbers are built in value; for the texts, source is pointed at the string itself, and one
    // copy at the end serves both.
    const void *source = value;
    size_t size = 0;
    auto number = [&](uint32_t v, size_t width) {
        // Host byte order, as the caller reads it back into an integer.
        if (width == 1) value[0] = static_cast<unsigned char>(v);
        else if (width == 2) { const uint16_t h = static_cast<uint16_t>(v); memcpy(value, &h, 2); }
        else memcpy(value, &v, 4);
        size = width;
    };
    switch (type) {
    // sizeof counts the NUL, so the caller needs 13 bytes for these 12 characters.
    case 0: source = kVersion; size = sizeof kVersion; break;
    case 1: number(d.value1, 2); break;
    case 2: number(d.value2, 2); break;
    case 3: number(static_cast<uint32_t>(d.max_bps), 4); break;
    case 4: number(d.max_frame, 2); break;
    case 5: number(d.value5, 1); break;
    case 6: number(d.codepage, 4); break;
    case 7:
    case 8: source = d.text1.c_str(); size = d.text1.size() + 1; break;
    // Only the low two bits are passed on: 6 gives 2.
    case 9: number(d.size_unit & 3u, 1); break;
    default: return PDA_ERR_CAPABILITY;
    }
    // The sign is tested before the cast, which would turn -1 into a huge size that passes. A
    // buffer that is too small gets nothing, not a cut value.
    if (buffer_size < 0 || static_cast<size_t>(buffer_size) < size || !buffer) return PDA_ERR_BUFFER;
    memcpy(buffer, source, size);
    return 0;
}

} // extern "C"
