// State of the emulated device between requests.
#pragma once

#include "line.h"
#include "names.h"
#include "options.h"

#include <cstdint>
#include <map>
#include <string>

struct Handle {
    int fd = -1;
    bool writing = false;
    int64_t pos = 0;
    std::string host_path;
};

struct Device {
    ServeOptions opts;
    const Line *line = nullptr;
    long current_bps = 9600;
    std::map<std::string, Handle> handles;   // by handle text
    unsigned next_handle = 1;
    // Attribute bits the host file system cannot hold, by host path: hidden,
    // system and modified, and read-only of directories.
    std::map<std::string, uint16_t> flags;
    Names names;
};

void device_close_handles(Device &dev);
