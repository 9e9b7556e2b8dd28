// What a failed request's status leaves unsaid, read off the device path it
// named: a character the device's code page lacks, a drive the device does
// not have.
#include "tool.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "codeset.h"
#include "posix/sys.h"
#include "syserr.h"
#include "walk.h"

namespace {

// The longest path the device takes: its length goes in one byte.
constexpr size_t kLongestPath = 255;

char drive_letter(const char *path) {
    const auto first = static_cast<unsigned char>(path[0]);
    return std::isalpha(first) && path[1] == ':' ? static_cast<char>(std::toupper(first)) : '\0';
}

std::string code_page_cause(const char *name) {
    uint32_t codepage = 0;
    if (pda_query_capability(PDA_CAP_CODEPAGE, &codepage, sizeof codepage) != 0) return "";
    std::string list;
    for (const std::string &c : sys_chars_missing_in(name, codepage)) list += (list.empty() ? "\"" : ", \"") + c + '"';
    if (list.empty()) return "";
    return "the device's code page " + tav::device_codeset(codepage) + " has no character for " + list;
}

// Which of the device's limits a name that was too long to send passes: a
// part of the path, or the whole of it.
std::string length_cause(const char *name) {
    const std::string path = name;
    size_t longest = 0;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find_first_of("\\:", start);
        if (end == std::string::npos) end = path.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    if (longest > kToolLongestName)
        return "name part longer than the device's " + std::to_string(kToolLongestName) + " bytes";
    if (path.size() > kLongestPath) return "path longer than the device's " + std::to_string(kLongestPath) + " bytes";
    return "";
}

// A drive and a colon, then a name without any "\": what the shell leaves
// of an unquoted M:\DOCS\NAME.
bool lost_backslashes(const char *path) {
    return path != nullptr && drive_letter(path) != '\0' && path[2] != '\0' && std::strchr(path, '\\') == nullptr;
}

// The device path that `path` was before the shell took its backslashes:
// folders of the device whose names begin what is left, as deep as they go,
// asked for in a few listings; then the rest as the name. Empty when no
// folder begins it.
std::string with_backslashes(const char *path) {
    constexpr int kListings = 8;
    std::string folder = std::string(path, 2) + "\\", rest = path + 2;
    for (int listing = 0; listing < kListings && !rest.empty(); ++listing) {
        const std::string pattern = folder + "*.*";
        std::string next;
        const std::string wanted = tool_device_name_key(rest);
        tool_walk(pattern.c_str(), [&](const pda_finddata &entry) {
            const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
            if ((entry.attrib & PDA_ATTR_DIRECTORY) && !name.empty() && name.size() < rest.size() &&
                name.size() > next.size() && wanted.rfind(tool_device_name_key(name), 0) == 0)
                next = rest.substr(0, name.size());
            return !tool_cancelled;
        });
        if (next.empty()) break;
        folder += next + "\\";
        rest.erase(0, next.size());
    }
    return folder.size() == 3 ? "" : folder + rest;
}

}   // namespace

bool tool_named_nothing(uint32_t status) {
    return status == PDA_ERR_DEV_NOFILE || status == PDA_ERR_DEV_NODIR || status == tav::kStatusNoEntry;
}

void tool_backslash_hint(const char *path) {
    if (!tool_hints_shown() || !lost_backslashes(path)) return;
    std::string guess = with_backslashes(path);
    // A drive's own pattern (M:*.TXT) that no folder begins is what it says.
    if (guess.empty() && std::strpbrk(path, "*?") != nullptr) return;
    if (guess.empty()) guess = std::string(1, drive_letter(path)) + ":\\DOCS\\FILE.TXT";
    tool_note("the shell removes unquoted backslashes: quote device paths, '%s'", tool_shown(guess, 2).c_str());
}

bool tool_drive_missing(const char *path) {
    const char letter = path != nullptr ? drive_letter(path) : '\0';
    if (letter == '\0') return false;
    // One question per run, however many names fail.
    static bool asked = false, known = false;
    static char drives[256];
    if (!asked) {
        asked = true;
        char *buffer = drives;
        known = pda_getdrives(&buffer) == 0;
        drives[sizeof drives - 1] = '\0';   // the list comes from the device
    }
    if (!known) return false;
    for (const char *d = drives; d[0] != '\0'; ++d)
        if (drive_letter(d) == letter) return false;
    return true;
}

std::string tool_name_cause(uint32_t status, const char *name) {
    if (name == nullptr) return "";
    if (status == tav::kStatusNotInCodePage) return code_page_cause(name);
    if (status == tav::kStatusTooLong) return length_cause(name);
    if (status == PDA_ERR_DEV_NODIR && tool_drive_missing(name))
        return std::string("no drive ") + drive_letter(name) + ": on the device";
    return "";
}

bool tool_name_hint(uint32_t status, const char *name) {
    if (!tool_hints_shown()) return false;
    const std::string cause = tool_name_cause(status, name);
    if (cause.empty()) return false;
    tool_note("%s: %s", tool_shown(name, 2).c_str(), tool_shown(cause, 2).c_str());
    return true;
}
