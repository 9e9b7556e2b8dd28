// How a TAVDEV value names a device file. Header-only, so that the library
// and the programs' hints name the same file without exporting it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace tav {

inline constexpr const char *kDefaultPortName = "COM2";

// A path as it stands, COMn as the n-th serial port, else /dev/NAME; no name
// means the default port.
inline std::string port_device_path(const char *name) {
    if (!name) name = kDefaultPortName;
    if (std::strchr(name, '/')) return name;
    if ((name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm') && name[3] >= '1' && name[3] <= '9') {
        char *end = nullptr;
        const long n = std::strtol(name + 3, &end, 10);
        if (*end == '\0' && n >= 1 && n < 10000) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return std::string("/dev/") + name;
}

}   // namespace tav
