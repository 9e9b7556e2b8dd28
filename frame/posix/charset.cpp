/*
 * Finds the characters a device code page cannot hold by converting the text to fixed four-byte
 * units and trying each unit alone, so one failure points to exactly one character.
 */
#include "posix/sys.h"

#include <iconv.h>

#include <algorithm>

#include "codeset.h"

namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
constexpr const char *kUcs = "UCS-4LE";   // one character in four bytes

// An iconv converter that closes with its scope.
struct Converter {
    iconv_t cd;
    Converter(const std::string &to, const std::string &from) : cd(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        // A failed iconv_open gives kNone, which must not reach iconv_close.
        if (cd != kNone) iconv_close(cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // The whole text converted; false when any of it cannot be.
    bool run(const std::string &text, std::string *out) const {
        // Back to the initial shift state, since an earlier run on this converter may have stopped
        // midway.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Four bytes out for each byte in, plus 16: a 10-byte text gets 56. iconv wants a mutable
        // input pointer, hence the copy.
        std::string in = text, room(text.size() * 4 + 16, '\0');
        char *in_p = in.data(), *out_p = room.data();
        size_t in_left = in.size(), out_left = room.size();
        // The second call, without input, writes any closing shift sequence.
        if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) ||
            iconv(cd, nullptr, nullptr, &out_p, &out_left) == static_cast<size_t>(-1))
            return false;
        out->assign(room.data(), room.size() - out_left);
        return true;
    }
};

}   // namespace

std::vector<std::string> sys_chars_missing_in(const std::string &text, uint32_t codepage) {
    std::vector<std::string> missing;
    const std::string pc = tav::pc_codeset();
    const Converter to_ucs(kUcs, pc), to_device(tav::device_codeset(codepage), kUcs), back(pc, kUcs);
    std::string ucs;
    if (to_ucs.cd == kNone || to_device.cd == kNone || back.cd == kNone || !to_ucs.run(text, &ucs)) return missing;
    for (size_t at = 0; at + 4 <= ucs.size(); at += 4) {
        const std::string one = ucs.substr(at, 4);
        std::string device, shown;
        if (to_device.run(one, &device) || !back.run(one, &shown)) continue;
        // Kept in order of first appearance.
        if (std::find(missing.begin(), missing.end(), shown) == missing.end()) missing.push_back(shown);
    }
    return missing;
}
