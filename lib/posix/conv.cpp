// Name translation between the PC's character set (the locale's) and the
// device's code page, through iconv. Every failure passes the text unchanged.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "link.h"
#include "posix/syserr.h"

namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

std::mutex conv_mutex;
iconv_t to_device = kNone;
iconv_t from_device = kNone;

// The character set of the environment's locale, read without changing the
// process's own locale.
std::string pc_codeset() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (locale == nullptr) locale = newlocale(LC_CTYPE_MASK, "C", nullptr);
    if (locale == nullptr) return "ANSI_X3.4-1968";
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
}

void close_both() {
    if (to_device != kNone) iconv_close(to_device);
    if (from_device != kNone) iconv_close(from_device);
    to_device = from_device = kNone;
}

std::string convert(iconv_t cd, const char *text) {
    std::string original(text);
    if (cd == kNone) return original;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A single-byte character may take up to four bytes in the other set.
    std::string out(original.size() * 4 + 4, '\0');
    char *in_p = original.data();
    size_t in_left = original.size();
    char *out_p = out.data();
    size_t out_left = out.size();
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &out_p, &out_left) == static_cast<size_t>(-1))
        return original;
    out.resize(out.size() - out_left);
    // A NUL produced from a non-NUL byte would cut the name short.
    if (out.find('\0') != std::string::npos) return original;
    return out;
}

}  // namespace

uint32_t conv_create(uint32_t codepage) {
    std::lock_guard<std::mutex> guard(conv_mutex);
    close_both();
    std::string device = "CP" + std::to_string(codepage);
    std::string pc = pc_codeset();
    to_device = iconv_open(device.c_str(), pc.c_str());
    if (to_device != kNone) from_device = iconv_open(pc.c_str(), device.c_str());
    if (from_device != kNone) return 0;
    uint32_t status = tav::sys_status_from_errno(errno);
    close_both();
    return status;
}

std::string conv_to_device(const char *text) {
    std::lock_guard<std::mutex> guard(conv_mutex);
    return convert(to_device, text);
}

std::string conv_from_device(const char *text) {
    std::lock_guard<std::mutex> guard(conv_mutex);
    return convert(from_device, text);
}

void conv_free() {
    std::lock_guard<std::mutex> guard(conv_mutex);
    close_both();
}
