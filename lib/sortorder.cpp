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

}   // namespace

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
    // cost. Entries that differ are simply sorted; only entries that compare
    // equal (a device listing one name twice) need the insertion's own order.
    // While an entry's run of equals holds the head of the list (nothing
    // smaller has arrived), the run's first arrival stays in front and each
    // later one goes right behind it; once something smaller has arrived, a
    // newcomer goes before the whole run. Each entry's place within its run
    // follows from its arrival index and which of the three cases it met.
    struct ranked {
        entry_record *entry;
        int phase;      // 0 arrived after something smaller, 1 the run's head, 2 arrived behind the head
        size_t index;   // arrival order
    };
    std::vector<ranked> order;
    order.reserve(entries.size());
    const entry_record *least = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        int against = least == nullptr ? -1 : dircmp(entries[i], *least);
        if (against < 0) least = &entries[i];
        order.push_back({&entries[i], against < 0 ? 1 : against == 0 ? 2 : 0, i});
    }
    std::sort(order.begin(), order.end(), [](const ranked &a, const ranked &b) {
        int c = dircmp(*a.entry, *b.entry);
        if (c != 0) return c < 0;
        if (a.phase != b.phase) return a.phase < b.phase;
        return a.index > b.index;   // later arrivals first within phases 0 and 2
    });
    std::vector<entry_record> sorted;
    sorted.reserve(entries.size());
    for (const ranked &r : order) sorted.push_back(std::move(*r.entry));
    entries = std::move(sorted);
}
