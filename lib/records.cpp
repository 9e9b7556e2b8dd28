// Parsers of the device's entry and drive status records.
#include "records.h"

#include <cstring>

namespace {

// Built from single bytes, so p needs no alignment; the casts to unsigned keep a high top byte
// from shifting into a sign bit.
int32_t le32(const unsigned char *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}   // namespace

bool parse_entry_record(const void *data, size_t length, entry_record *out) {
    const auto *p = static_cast<const unsigned char *>(data);
    if (length < 11) return false;
    size_t name_length = p[10];
    // The device counts the name in a signed byte.
    // A record is exactly as long as its name says: bytes after the name,
    // or a name cut short, mean a count or length garbled on the line.
    if (name_length >= sizeof(pda_finddata::name) || 11 + name_length != length) return false;
    out->attrib = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    out->size = le32(p + 2);
    out->mtime = le32(p + 6);
    out->name.assign(reinterpret_cast<const char *>(p + 11), name_length);
    return true;
}

bool parse_drive_status(const std::string &payload, pda_drivestatus *out) {
    const auto *p = reinterpret_cast<const unsigned char *>(payload.data());
    if (payload.size() < 9) return false;
    size_t label_length = p[8];
    // Tests the length as sent, before the cut below, so a reply missing part of an overlong label
    // still fails.
    if (9 + label_length > payload.size()) return false;
    if (label_length > sizeof out->label - 1) label_length = sizeof out->label - 1;
    out->total_space = le32(p);
    out->free_space = le32(p + 4);
    std::memcpy(out->label, p + 9, label_length);
    out->label[label_length] = '\0';
    return true;
}
