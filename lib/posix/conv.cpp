// Name translation between the PC's character set (the locale's) and the
// device's code page, through iconv. A failure passes the text unchanged,
// except a PC name with a character the device's code page lacks: sent as it
// stands, it would be stored under a garbled name.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "codeset.h"
#include "conv.h"
#include "pda.h"
#include "syserr.h"

namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

std::mutex conv_mutex;
// To the device in two steps, so that a name that is not valid in the PC's
// own set (passed unchanged) is told apart from one the device cannot hold.
iconv_t pc_to_ucs = kNone;
iconv_t ucs_to_device = kNone;
iconv_t from_device = kNone;

constexpr const char *kUcs = "UCS-4LE";

void close_all() {
    for (iconv_t *cd : {&pc_to_ucs, &ucs_to_device, &from_device}) {
        if (*cd != kNone) iconv_close(*cd);
        *cd = kNone;
    }
}

// Converts text; false, with errno from iconv, when it cannot be converted.
bool convert(iconv_t cd, const std::string &text, std::string *out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A single-byte character may take up to four bytes in the other set.
    std::string converted(text.size() * 4 + 4, '\0');
    std::string in = text;
    char *in_p = in.data();
    size_t in_left = in.size();
    char *out_p = converted.data();
    size_t out_left = converted.size();
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &out_p, &out_left) == static_cast<size_t>(-1))
        return false;
    converted.resize(converted.size() - out_left);
    *out = std::move(converted);
    return true;
}

// A NUL produced from a non-NUL byte would cut a name short.
bool holds_nul(const std::string &name) { return name.find('\0') != std::string::npos; }

// The longest name an entry record holds: a longer one could be stored but
// never listed or read back.
constexpr size_t kLongestName = sizeof(pda_finddata::name) - 1;

// Whether every part of a device path fits an entry record's name field.
bool parts_fit(const std::string &path) {
    size_t start = path.find(':') == 1 ? 2 : 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end - start > kLongestName) return false;
        start = end + 1;
    }
    return true;
}

}   // namespace

namespace {

// The converters are opened on first use: most runs name only files whose
// names need none, and loading the code-page module costs about a
// millisecond.
bool g_pending = false;
uint32_t g_codepage = 0;

void open_pending() {
    if (!g_pending) return;
    g_pending = false;
    std::string device = tav::device_codeset(g_codepage);
    std::string pc = tav::pc_codeset();
    ucs_to_device = iconv_open(device.c_str(), kUcs);
    if (ucs_to_device != kNone) pc_to_ucs = iconv_open(kUcs, pc.c_str());
    if (pc_to_ucs != kNone) from_device = iconv_open(pc.c_str(), device.c_str());
    if (from_device == kNone) close_all();
}

// Code pages in which the printable ASCII characters stand for themselves,
// as they do in every character set of a locale: a name made of those alone
// is the same on both sides and needs no converter.
bool ascii_compatible(uint32_t codepage) {
    switch (codepage) {
    case 437:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 858:
    case 860:
    case 861:
    case 862:
    case 863:
    case 865:
    case 866:
    case 869:
    case 874:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258: return true;
    default: return false;
    }
}

bool printable_ascii(const char *text) {
    for (; *text; ++text)
        if (*text < 0x20 || *text > 0x7E) return false;
    return true;
}

bool unchanged(const char *text) { return ascii_compatible(g_codepage) && printable_ascii(text); }

}   // namespace

uint32_t conv_create(uint32_t codepage) {
    std::lock_guard<std::mutex> guard(conv_mutex);
    close_all();
    g_codepage = codepage;
    g_pending = true;
    return 0;
}

uint32_t conv_to_device(const char *text, std::string *out) {
    std::lock_guard<std::mutex> guard(conv_mutex);
    *out = text;
    if (!unchanged(text)) {
        open_pending();
        std::string ucs, device;
        if (ucs_to_device != kNone && convert(pc_to_ucs, *out, &ucs)) {
            if (!convert(ucs_to_device, ucs, &device)) {
                if (errno == EILSEQ) return tav::kStatusNotInCodePage;
            } else if (!holds_nul(device)) {
                *out = std::move(device);
            }
        }
    }
    return parts_fit(*out) ? 0 : tav::kStatusTooLong;
}

std::string conv_from_device(const char *text) {
    std::lock_guard<std::mutex> guard(conv_mutex);
    if (unchanged(text)) return text;
    open_pending();
    std::string out;
    if (from_device == kNone || !convert(from_device, text, &out) || holds_nul(out)) return text;
    return out;
}

void conv_free() {
    std::lock_guard<std::mutex> guard(conv_mutex);
    g_pending = false;
    close_all();
}
