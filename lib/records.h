// The device's binary records (entry, drive status) and the entry order.
// Pure functions: no I/O, no library state but the sort-order table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pda.h"

// One directory entry as the device describes it; the name stays in the
// device's character set.
struct entry_record {
    int32_t attrib = 0;
    int32_t size = 0;
    int32_t mtime = 0;
    std::string name;
};

// Reads an entry record (attribute word, size, time, counted name). False
// when its length is not 11 bytes and its name's, or its name is 128 bytes
// or longer; *out is then untouched.
bool parse_entry_record(const void *data, size_t length, entry_record *out);

// Reads a drive status reply into *out; a label longer than 31 characters
// is cut. False (and *out untouched) when the reply is too short.
bool parse_drive_status(const std::string &payload, pda_drivestatus *out);

// Sort keys of the order table.
enum sort_key : char { SORT_NAME = 'N', SORT_GROUP = 'G', SORT_EXT = 'E', SORT_SIZE = 'S', SORT_TIME = 'D' };

struct sort_slot {
    sort_key key = SORT_NAME;
    bool descending = false;
};
inline constexpr int kSortSlots = 5;

// Sets the process's order table from an order text (null: names
// ascending); 0 when accepted, 1 at a character that is not a key.
uint32_t sortorder_set(const char *order);
// The table in force, for tests.
const sort_slot *sortorder_slots();

// Negative, 0 or positive as a sorts before, with or after b.
int dircmp(const entry_record &a, const entry_record &b);

// Puts entries into the order that inserting them one by one as received
// would give; O(n log n).
void sort_entries(std::vector<entry_record> &entries);
