/*
 * Turns one device entry into a JSON object. json_entry puts the members together and passes each
 * text value through json_string, which steps through the bytes with utf8_length, so the result is
 * valid UTF-8 whatever bytes a name holds.
 */
#include "json.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "walk.h"

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
size_t utf8_length(const std::string &text, size_t i) {
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned c = byte(i);
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || (length == 2 && c < 0xC2) || (length == 4 && c > 0xF4)) return 0;
    // byte() gives 0 past the end of the text, which is no continuation byte, so a sequence cut
    // short there is refused too.
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    const unsigned second = byte(i + 1);
    // No overlong forms, no surrogates, nothing beyond U+10FFFF.
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

std::string iso_time(int32_t device) {
    const time_t wall = device;
    struct tm parts {};
    // The value already counts in the device's wall-clock time, so gmtime_r splits it without
    // shifting it to the local zone.
    if (gmtime_r(&wall, &parts) == nullptr) return "";
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // timezone counts seconds west of UTC, hence the sign change: -19800 becomes 19800 east and
    // prints as "+05:30". labs keeps the sign out of the hours and minutes.
    const long east = -timezone;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", east < 0 ? '-' : '+', std::labs(east) / 3600,
                  std::labs(east) / 60 % 60);
    return std::string(text) + zone;
}

}   // namespace

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = utf8_length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            // One byte is skipped, not a whole sequence: E2 82 without its third byte becomes two
            // U+FFFD, and a valid character right after it is kept.
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

std::string json_entry(const std::string &prefix, const std::string &name, const pda_finddata &entry) {
    const bool directory = entry.attrib & PDA_ATTR_DIRECTORY;
    return "{\"name\":" + json_string(name) + ",\"path\":" + json_string(prefix + name) +
           ",\"size\":" + std::to_string(entry.size) + ",\"time\":" + json_string(iso_time(entry.mtime)) +
           ",\"attributes\":" + json_string(tool_attrib_letters(entry.attrib)) +
           ",\"attrib\":" + std::to_string(entry.attrib) + ",\"directory\":" + (directory ? "true" : "false") + "}";
}
