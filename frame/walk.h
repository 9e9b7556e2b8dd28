// Device paths for the programs and the mount alike: their parts, when two
// name the same entry, and the one walk over the entries a pattern matches.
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

// The longest name an entry record holds, whole paths included where the
// device answers with a path as it was sent.
inline constexpr size_t kToolLongestName = sizeof(pda_finddata::name) - 1;

// The device matches names without regard to case: the form of a path that
// is the same for every path naming the same entry (letters in upper case).
std::string tool_device_name_key(std::string_view path);
bool tool_same_device_name(std::string_view a, std::string_view b);

// An entry's flags as letters, in the order tavflags shows them (R H A S),
// and D for a folder.
std::string tool_attrib_letters(int32_t attrib);

// Lists `pattern` on the device and hands its entries, in the library's
// order, to `each` until it returns false; the listing is closed however the
// walk ends. 0, or the status of a listing that gave no entry (one without
// entries included: tav::kStatusNoEntry).
uint32_t tool_walk(const char *pattern, const std::function<bool(const pda_finddata &)> &each);
