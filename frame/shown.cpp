// Texts from the device (names, labels, error texts) shown on a terminal:
// control characters there could retitle, recolour or clear the user's
// screen. Into a pipe or file the bytes pass unchanged, so scripts get the
// exact names.
#include "tool.h"

#include "posix/sys.h"

std::string tool_shown(std::string_view text, int fd) {
    if (!sys_is_terminal(fd)) return std::string(text);
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            shown += '?';
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            shown += '?';   // a C1 control character in UTF-8 (CSI and the like)
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}
