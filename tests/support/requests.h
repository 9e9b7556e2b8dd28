// The device's requests as tavserve --verbose logs them
// ("tavserve: seq 3 cmd 19 payload 12 -> ACK").
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace tavtest {

// The command codes of the requests; the one table the tests name them by.
namespace command {
enum : int {
    kDrives = 1,
    kSpeed = 2,
    kErrorText = 5,
    kOpenLink = 6,
    kCloseLink = 7,
    kReset = 8,
    kList = 9,
    kMakeDir = 10,
    kRemoveDir = 11,
    kDriveStatus = 12,
    kFlags = 13,
    kQuery = 14,
    kTime = 15,
    kOpen = 16,
    kClose = 17,
    kRead = 19,
    kWrite = 20,
    kDelete = 21,
    kRename = 22,
    kCopy = 23
};
}   // namespace command

// The command codes of the requests in a verbose log's text, in order.
inline std::vector<int> logged_commands(const std::string &log_text) {
    std::vector<int> codes;
    const std::string tag = " cmd ";
    for (size_t at = log_text.find(tag); at != std::string::npos; at = log_text.find(tag, at + tag.size()))
        codes.push_back(std::atoi(log_text.c_str() + at + tag.size()));
    return codes;
}

}   // namespace tavtest
