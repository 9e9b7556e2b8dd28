// The one walk over the entries a device pattern matches, and the parts of
// a device path, for the programs and the mount alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pda.h"

// A device path's folder part, up to and with its last "\" (without one, up
// to and with the drive's ":"), and the name after it:
// "M:\DOCS\*.TXT" -> "M:\DOCS\" and "*.TXT"; "M:*.TXT" -> "M:" and "*.TXT";
// "*.TXT" -> "" and "*.TXT".
struct tool_path_parts {
    std::string folder;
    std::string name;
};
tool_path_parts tool_split_device_path(std::string_view path);

// Lists `pattern` on the device and hands its entries, in the library's
// order, to `each` until it returns false; the listing is closed however the
// walk ends. 0, or the status of a listing that gave no entry (one without
// entries included: tav::kStatusNoEntry).
uint32_t tool_walk(const char *pattern, const std::function<bool(const pda_finddata &)> &each);
