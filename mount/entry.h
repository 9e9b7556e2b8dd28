// One entry of a device folder as the mount knows it.
#pragma once

#include <cstdint>
#include <string>

struct MountEntry {
    std::string name;   // as the device lists it, in the PC's character set
    int32_t attrib = 0;
    int32_t size = 0;
    int32_t mtime = 0;   // device time
};
