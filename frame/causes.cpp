// What a failed request's status leaves unsaid, read off the device path it
// named: a character the device's code page lacks, a drive the device does
// not have.
#include "tool.h"

#include <cctype>

#include "codeset.h"
#include "posix/sys.h"
#include "syserr.h"

namespace {

char drive_letter(const char *path) {
    const auto first = static_cast<unsigned char>(path[0]);
    return std::isalpha(first) && path[1] == ':' ? static_cast<char>(std::toupper(first)) : '\0';
}

std::string code_page_cause(const char *name) {
    uint32_t codepage = 0;
    if (pda_query_capability(PDA_CAP_CODEPAGE, &codepage, sizeof codepage) != 0) return "";
    std::string list;
    for (const std::string &c : sys_chars_missing_in(name, codepage))
        list += (list.empty() ? "\"" : ", \"") + c + '"';
    if (list.empty()) return "";
    return "the device's code page " + tav::device_codeset(codepage) + " has no character for " + list;
}

} // namespace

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
