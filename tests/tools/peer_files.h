// A device of a few files on a scripted line: the file requests the copy
// programs make (query, open, read, write, close, rename, delete, time,
// flags), so that their requests can be checked byte for byte and their
// answers chosen one by one.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peer.h"

namespace peerfiles {

// The text of a counted-string request.
inline std::string text_of(const tavpeer::Frame &f) { return f.payload.empty() ? std::string() : f.payload.substr(1); }

struct Files {
    std::map<std::string, std::string> files;   // content by device path
    // Asked first for every request; an answer that is not empty stands.
    std::function<std::string(const tavpeer::Frame &)> first = [](const tavpeer::Frame &) { return std::string(); };

    std::string operator()(const tavpeer::Frame &f) {
        if (std::string given = first(f); !given.empty()) return given;
        const std::string text = text_of(f);
        switch (f.cmd) {
        case 14: {
            auto it = files.find(text);
            if (it == files.end()) return tavpeer::err(-33);
            return tavpeer::ack(tavpeer::entry(0x20, static_cast<int32_t>(it->second.size()), 1000000000, text), 1);
        }
        case 16: {
            const std::string name = text.substr(3);
            if (text.rfind("od,", 0) == 0) files[name].clear();
            else if (!files.count(name)) return tavpeer::err(-33);
            const std::string handle = "H" + std::to_string(handles.size() + 1);
            handles[handle] = {name, 0};
            return tavpeer::ack(handle, 1);
        }
        case 17: return handles.erase(text) ? tavpeer::ack() : tavpeer::err(-65);
        case 19: {
            const size_t colon = text.find(':');
            Handle &h = handles.at(text.substr(0, colon));
            const size_t n = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
            std::string chunk = files[h.name].substr(h.position, n);
            h.position += chunk.size();
            return tavpeer::ack(chunk, 2);
        }
        case 20: {
            const size_t length = static_cast<unsigned char>(f.payload[0]);
            const std::string chunk_text = f.payload.substr(1, length);
            files[handles.at(chunk_text.substr(0, chunk_text.find(':'))).name] += f.payload.substr(1 + length);
            return tavpeer::ack();
        }
        case 21: return files.erase(text) ? tavpeer::ack() : tavpeer::err(-33);
        case 22: {
            const std::string from = text.substr(0, text.find('>')), to = text.substr(text.find('>') + 1);
            if (!files.count(from)) return tavpeer::err(-33);
            if (files.count(to)) return tavpeer::err(-32);
            files[to] = files[from];
            files.erase(from);
            return tavpeer::ack();
        }
        default: return tavpeer::ack();
        }
    }

private:
    struct Handle {
        std::string name;
        size_t position = 0;
    };
    std::map<std::string, Handle> handles;
};

// A request frame as the library writes it, sequence number included.
inline std::string frame(uint8_t seq, uint8_t cmd, const std::string &payload) {
    const size_t n = payload.size() + 1;
    return std::string{'"',
                       static_cast<char>(seq),
                       static_cast<char>(cmd),
                       static_cast<char>(n & 0xFF),
                       static_cast<char>(n >> 8),
                       '*',
                       '*'} +
           payload + "#";
}

// The frames a run sent after the link was opened and before it was closed.
inline std::vector<tavpeer::Frame> file_requests(tavpeer::ScriptedPeer &peer) {
    std::vector<tavpeer::Frame> out;
    for (const auto &f : peer.frames())
        if (f.cmd != 8 && f.cmd != 6 && f.cmd != 2 && f.cmd != 7) out.push_back(f);
    return out;
}

}   // namespace peerfiles
