// The process's entry order: the key table, its order texts and dircmp.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "records.h"

namespace {

sort_slot slots[kSortSlots];

int sign_of(int64_t value) { return (value > 0) - (value < 0); }

// Byte order as unsigned bytes, a name that begins another one first.
int compare_names(std::string_view a, std::string_view b) { return sign_of(a.compare(b)); }

int compare_extensions(const std::string &a, const std::string &b) {
    size_t dot_a = a.find('.'), dot_b = b.find('.');
    if (dot_a == std::string::npos || dot_b == std::string::npos)
        return (dot_a != std::string::npos) - (dot_b != std::string::npos);
    return compare_names(std::string_view(a).substr(dot_a), std::string_view(b).substr(dot_b));
}

int compare_by(sort_key key, const entry_record &a, const entry_record &b) {
    switch (key) {
    case SORT_NAME: return compare_names(a.name, b.name);
    case SORT_GROUP: return ((b.attrib & PDA_ATTR_DIRECTORY) != 0) - ((a.attrib & PDA_ATTR_DIRECTORY) != 0);
    case SORT_EXT: return compare_extensions(a.name, b.name);
    case SORT_SIZE: return sign_of(int64_t{a.size} - b.size);
    case SORT_TIME: return sign_of(int64_t{a.mtime} - b.mtime);
    }
    return 0;
}

}  // namespace

uint32_t sortorder_set(const char *order) {
    if (order == nullptr || *order == '\0') {
        if (order == nullptr) std::fill(std::begin(slots), std::end(slots), sort_slot{});
        return 0;
    }
    // Every order text describes the whole order, so a later text (the
    // command line's) replaces an earlier one (the environment's) instead of
    // inheriting its descending flags.
    std::fill(std::begin(slots), std::end(slots), sort_slot{});
    const char *p = order;
    for (int slot = 0; slot < kSortSlots && *p != '\0'; ++slot) {
        if (*p == '-') {
            slots[slot].descending = true;
            ++p;
        }
        char key = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (key == '\0' || std::string_view("NGESD").find(key) == std::string_view::npos) return 1;
        slots[slot].key = static_cast<sort_key>(key);
        ++p;
    }
    return 0;
}

const sort_slot *sortorder_slots() { return slots; }

int dircmp(const entry_record &a, const entry_record &b) {
    for (const sort_slot &slot : slots) {
        int result = compare_by(slot.key, a, b);
        if (result != 0) return slot.descending ? -result : result;
    }
    return compare_names(a.name, b.name);
}

void sort_entries(std::vector<entry_record> &entries) {
    // Gives the order of a one-by-one sorted insertion without its quadratic
    // cost; dircmp is 0 only for entries alike in every key and in name, whose
    // order among themselves does not matter.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const entry_record &a, const entry_record &b) { return dircmp(a, b) < 0; });
}
