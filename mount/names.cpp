// Mount paths as device paths. Which names the device can hold (its code
// page, the length of a name) is the library's rule: a name it refuses comes
// back as the errno of its status. Here only what the mapping itself needs:
// a part holding the device's separators or wildcards would name another
// path there.
#include <cerrno>
#include <string>

#include "mount.h"

int names_device_path(const std::string &path, std::string &device)
{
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
        if (name.empty() || name.find_first_of("\\:*?") != std::string::npos) return EINVAL;
        device += "\\";
        device += name;
    }
    return 0;
}

void names_split(const std::string &path, std::string &parent, std::string &name)
{
    size_t slash = path.rfind('/');
    parent = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}
