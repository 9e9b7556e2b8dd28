// Mount paths as device paths. Which names the device can hold (its code
// page, the length of a name) is the library's rule: a name it refuses comes
// back as the errno of its status. Here what the mapping itself needs (a
// part holding the device's separators or wildcards would name another path
// there), what the device refuses in any name, and the PC's own bound on a
// part's length.
#include <cerrno>
#include <cstring>
#include <string>

#include "names.h"

namespace {

// What a PC file system allows in one part of a path.
constexpr size_t kLongestPart = 255;

// Whether the device can hold a name: not its separators or wildcards, nor
// the characters it refuses in a new name (which, refused only when a file
// is stored, would come after its data crossed the line).
bool holdable(const std::string &name) {
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr("\\:*?<>|\"", c) != nullptr) return false;
    return true;
}

}   // namespace

bool names_too_long(const std::string &path) {
    for (size_t at = 0, next; at < path.size(); at = next + 1) {
        next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        if (next - at > kLongestPart) return true;
    }
    return false;
}

int names_device_path(const std::string &path, std::string &device) {
    // "/X" is drive X; the root itself is no device path.
    if (path.size() < 2 || path[0] != '/' || (path.size() > 2 && path[2] != '/')) return ENOENT;
    device.assign(1, path[1]);
    device += ":";
    size_t at = 2;
    if (at >= path.size() || at + 1 == path.size()) {
        device += "\\";
        return 0;
    }
    while (at < path.size()) {
        size_t next = path.find('/', at + 1);
        std::string name = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next == std::string::npos ? path.size() : next;
        if (name.size() > kLongestPart) return ENAMETOOLONG;
        if (name.empty() || !holdable(name)) return EINVAL;
        device += "\\";
        device += name;
    }
    return 0;
}

void names_split(const std::string &path, std::string &parent, std::string &name) {
    size_t slash = path.rfind('/');
    parent = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}
