/*
 * Splits device paths, compares names regardless of case, spells out attribute bits and runs a
 * listing through a callback.
 */
#include "walk.h"

#include <cctype>

tool_path_parts tool_split_device_path(std::string_view path) {
    size_t cut = path.rfind('\\');
    if (cut == std::string_view::npos) cut = path.rfind(':');
    const size_t name = cut == std::string_view::npos ? 0 : cut + 1;
    return {std::string(path.substr(0, name)), std::string(path.substr(name))};
}

std::string tool_device_name_key(std::string_view path) {
    std::string key(path);
    // toupper is undefined for negative values other than EOF, so each char passes through
    // unsigned char first.
    for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

bool tool_same_device_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string tool_attrib_letters(int32_t attrib) {
    std::string text;
    if (attrib & PDA_ATTR_READONLY) text += 'R';
    if (attrib & PDA_ATTR_HIDDEN) text += 'H';
    if (attrib & PDA_ATTR_MODIFIED) text += 'A';
    if (attrib & PDA_ATTR_SYSTEM) text += 'S';
    if (attrib & PDA_ATTR_DIRECTORY) text += 'D';
    return text;
}

uint32_t tool_walk(const char *pattern, const std::function<bool(const pda_finddata &)> &each) {
    pda_finddata entry{};
    const uint32_t status = pda_findfirst(pattern, -1, &entry);
    // A failed pda_findfirst leaves no listing behind, so there is nothing to close.
    if (status != 0) return status;
    // The callback sees the first entry before pda_findnext replaces the record; when it returns
    // false, no further entry is fetched.
    while (each(entry) && pda_findnext(&entry) == 0) {}
    pda_findclose(&entry);
    return 0;
}
