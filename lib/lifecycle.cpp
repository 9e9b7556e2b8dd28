// The link lifecycle and the library's own services: capabilities, error
// texts and the cancel request.
#include <cstdlib>
#include <cstring>

#include "decimal.h"
#include "link.h"
#include "pda.h"
#include "posix/conv.h"
#include "trace.h"

namespace {

constexpr const char kVersion[] = "version 0.30";

}   // namespace

extern "C" {

uint32_t pda_machine_link(const char *port, const char *, int32_t, char, int16_t, int16_t) {
    tav::trace_open();
    // This return comes before any progress report, so PDA_PG_FAILED is only ever sent here after
    // PDA_PG_LINK.
    if (uint32_t status = port_open(port)) return status;
    port_setup(getenv("TAVBPS"), 9600, 'N', 8, 1);
    lib_progress(PDA_PG_LINK, 0);
    if (uint32_t status = link_open(&link_info)) {
        port_close();
        link_clear_linked();
        lib_progress(PDA_PG_FAILED, PDA_PG_LINK);
        return status;
    }
    int32_t bps = link_info.max_bps;
    if (const char *cap = getenv("TAVMAXBPS")) {
        const int32_t limit = tav::parse_decimal(cap);
        // The limit can only lower the rate: with a device maximum of 19200, a limit of 9600 gives
        // 9600, while 0 or 38400 leaves 19200.
        if (limit > 0 && limit < bps) bps = limit;
    }
    lib_progress(PDA_PG_SPEED, bps);
    // The status is dropped because a refusal does not end the link: link_set_speed moves the port
    // only after the device acknowledges, so the starting rate stays in use.
    if (bps > 9600) link_set_speed(bps);
    lib_progress(PDA_PG_DONE, PDA_PG_LINK);
    // Has to follow link_open, which fills in the device's code page.
    conv_create(link_info.codepage);
    return 0;
}

void pda_machine_unlink(void) {
    lib_progress(PDA_PG_UNLINK, 0);
    // The close request needs the port still open. link_close clears the linked flag only if the
    // device acknowledges, so the flag is cleared again below along with the port.
    if (link_is_linked()) link_close();
    if (port_is_open()) {
        port_close();
        link_clear_linked();
    }
    conv_free();
    lib_progress(PDA_PG_DONE, PDA_PG_UNLINK);
}

uint32_t pda_machine_linked(void) { return link_is_linked() ? 1 : 0; }

uint32_t pda_machine_get_error(int32_t number, char *text) {
    if (!text) return PDA_ERR_BUFFER;
    return link_error_text(number, text);
}

void pda_request_cancel(void) { link_cancel(); }

uint32_t pda_query_capability(uint32_t type, void *buffer, int32_t buffer_size) {
    const pda_deviceinfo &d = link_info;
    // Scratch space for the numeric items; the text items point source elsewhere.
    unsigned char value[4];
    const void *source = value;
    size_t size = 0;
    auto number = [&](uint32_t v, size_t width) {
        // Host byte order, as the caller reads it back into an integer.
        if (width == 1) value[0] = static_cast<unsigned char>(v);
        else if (width == 2) {
            const uint16_t h = static_cast<uint16_t>(v);
            memcpy(value, &h, 2);
        } else memcpy(value, &v, 4);
        size = width;
    };
    switch (type) {
    case PDA_CAP_VERSION:
        source = kVersion;
        size = sizeof kVersion;
        break;
    case PDA_CAP_VALUE1: number(d.value1, 2); break;
    case PDA_CAP_VALUE2: number(d.value2, 2); break;
    case PDA_CAP_MAXBPS: number(static_cast<uint32_t>(d.max_bps), 4); break;
    case PDA_CAP_MAXFRAME: number(d.max_frame, 2); break;
    case PDA_CAP_VALUE5: number(d.value5, 1); break;
    case PDA_CAP_CODEPAGE: number(d.codepage, 4); break;
    case PDA_CAP_TEXT1:
    case PDA_CAP_TEXT1B:
        source = d.text1.c_str();
        // Counts the terminating NUL, so a text of 5 characters needs a buffer of 6 bytes.
        size = d.text1.size() + 1;
        break;
    case PDA_CAP_SIZEUNIT: number(d.size_unit & 3u, 1); break;
    default: return PDA_ERR_CAPABILITY;
    }
    // The sign is tested before the cast, which would turn -1 into a huge size that passes.
    // Nothing is written unless the whole item fits.
    if (buffer_size < 0 || static_cast<size_t>(buffer_size) < size || !buffer) return PDA_ERR_BUFFER;
    memcpy(buffer, source, size);
    return 0;
}

}   // extern "C"
