// Mount paths as device paths, the names the device can hold, and the
// device's zone-less clock.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <string>

#include "mount.h"

namespace {

constexpr size_t kLongestName = 127;   // an entry record's name
constexpr size_t kLongestText = 255;   // a counted string on the line
constexpr size_t kListingTail = 4;     // "\*.*" that a listing appends

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
iconv_t g_to_device = kNoConverter;

// The environment's character set, as the library takes it for names.
std::string pc_codeset()
{
    locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (locale == nullptr) return "ANSI_X3.4-1968";
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
}

// The bytes a name takes on the device; false when its characters have no
// equivalent there: the library would refuse to send such a name, and the
// mount refuses it first, with the error of an invalid name.
bool device_bytes(const std::string &name, size_t &length)
{
    length = name.size();
    if (g_to_device == kNoConverter) return true;   // the library does not convert either
    iconv(g_to_device, nullptr, nullptr, nullptr, nullptr);
    std::string in = name, out(name.size() * 4 + 4, '\0');
    char *in_p = in.data(), *out_p = out.data();
    size_t in_left = in.size(), out_left = out.size();
    if (iconv(g_to_device, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) ||
        iconv(g_to_device, nullptr, nullptr, &out_p, &out_left) == static_cast<size_t>(-1))
        return false;
    length = out.size() - out_left;
    return true;
}

} // namespace

void names_prepare()
{
    if (g_to_device != kNoConverter) iconv_close(g_to_device);
    uint32_t codepage = 0;
    g_to_device = kNoConverter;
    if (pda_query_capability(6, &codepage, sizeof codepage) == 0)
        g_to_device = iconv_open(("CP" + std::to_string(codepage)).c_str(), pc_codeset().c_str());
}

int names_device_path(const std::string &path, std::string &device)
{
    // "/X" is drive X; the root itself is no device path.
    if (path.size() < 2 || path[0] != '/' || (path.size() > 2 && path[2] != '/')) return ENOENT;
    device.assign(1, path[1]);
    device += ":";
    size_t total = 2;
    size_t at = 2;
    if (at >= path.size() || at + 1 == path.size()) {
        device += "\\";
        return 0;
    }
    while (at < path.size()) {
        size_t next = path.find('/', at + 1);
        std::string name = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next == std::string::npos ? path.size() : next;
        // Separators, drive marks and wildcards have their own meaning on the device.
        if (name.empty() || name.find_first_of("\\:*?") != std::string::npos) return EINVAL;
        size_t length;
        if (!device_bytes(name, length)) return EINVAL;
        if (length > kLongestName) return ENAMETOOLONG;
        total += 1 + length;
        device += "\\";
        device += name;
    }
    if (total + kListingTail > kLongestText) return ENAMETOOLONG;
    return 0;
}

void names_split(const std::string &path, std::string &parent, std::string &name)
{
    size_t slash = path.rfind('/');
    parent = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}
