// Entry and drive status records, the order texts and the entry order.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "records.h"

namespace {

// The head is 11 bytes (attribute word 2, size 4, time 4, name length 1), then comes the name with
// no terminator. A name_length of 0 or more replaces the true length, so that the two can
// disagree.
std::string entry_bytes(int16_t attrib, int32_t size, int32_t mtime, const std::string &name, int name_length = -1) {
    std::string out;
    auto put = [&out](uint32_t v, int width) {
        for (int i = 0; i < width; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    // -2 goes out as 0xFFFE; the parser must extend the sign to give -2 back and not 65534.
    put(static_cast<uint16_t>(attrib), 2);
    put(static_cast<uint32_t>(size), 4);
    put(static_cast<uint32_t>(mtime), 4);
    out += static_cast<char>(name_length < 0 ? name.size() : name_length);
    return out + name;
}

entry_record entry(const std::string &name, int32_t attrib = 0, int32_t size = 0, int32_t mtime = 0) {
    entry_record e;
    e.name = name;
    e.attrib = attrib;
    e.size = size;
    e.mtime = mtime;
    return e;
}

// 127 is the longest name length accepted, as the next test has 128 refused. A zero length is
// valid and must replace the name left in the reused record.
TEST(EntryRecord, ReadsFieldsLittleEndianWithSignedAttributeWord) {
    entry_record e;
    std::string bytes = entry_bytes(-2, -5, 0x12345678, "A.TXT");
    ASSERT_TRUE(parse_entry_record(bytes.data(), bytes.size(), &e));
    EXPECT_EQ(e.attrib, -2);
    EXPECT_EQ(e.size, -5);
    EXPECT_EQ(e.mtime, 0x12345678);
    EXPECT_EQ(e.name, "A.TXT");

    std::string longest = entry_bytes(0x10, 1, 2, std::string(127, 'x'));
    ASSERT_TRUE(parse_entry_record(longest.data(), longest.size(), &e));
    EXPECT_EQ(e.name.size(), 127u);
    std::string empty_name = entry_bytes(0, 0, 0, "");
    ASSERT_TRUE(parse_entry_record(empty_name.data(), empty_name.size(), &e));
    EXPECT_EQ(e.name, "");
}

// Ten bytes is one short of the head. The length byte must match the rest exactly, so both a 4
// before "ABC" and a byte left over fail. In the last two rows length and name agree: the 127
// limit alone refuses them.
TEST(EntryRecord, MalformedRecordsAreRejectedAndLeaveTheOutputAlone) {
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"ten bytes", entry_bytes(0, 0, 0, "").substr(0, 10)},
        {"name past the end", entry_bytes(0, 0, 0, "ABC", 4)},
        {"bytes after the name", entry_bytes(0, 0, 0, "ABC") + "x"},
        {"name length 128", entry_bytes(0, 0, 0, std::string(128, 'y'))},
        {"name length 255", entry_bytes(0, 0, 0, std::string(255, 'y'))},
    };
    for (const auto &c : cases) {
        entry_record e = entry("KEEP", 7, 8, 9);
        EXPECT_FALSE(parse_entry_record(c.bytes.data(), c.bytes.size(), &e)) << c.what;
        EXPECT_EQ(e.name, "KEEP") << c.what;
        EXPECT_EQ(e.attrib, 7) << c.what;
    }
}

// Both numbers take 4 bytes, low byte first, then come the label length and the label;
// label_length overrides the true length as in entry_bytes.
std::string drive_bytes(int32_t total, int32_t free_space, const std::string &label, int label_length = -1) {
    std::string out;
    for (uint32_t v : {static_cast<uint32_t>(total), static_cast<uint32_t>(free_space)})
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    out += static_cast<char>(label_length < 0 ? label.size() : label_length);
    return out + label;
}

// A label over 31 characters is shortened, not refused as a long entry name is. The row of 200
// also needs the length byte read as unsigned: a signed char would make it -56.
TEST(DriveStatus, FieldsAndLabelCutTo31) {
    const struct {
        std::string bytes;
        const char *label;
    } cases[] = {
        {drive_bytes(1000, -1, "MAIN"), "MAIN"},
        {drive_bytes(1000, -1, ""), ""},
        {drive_bytes(1000, -1, std::string(31, 'L')), "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
        {drive_bytes(1000, -1, std::string(40, 'L')), "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
        {drive_bytes(1000, -1, std::string(200, 'L')), "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
    };
    for (const auto &c : cases) {
        pda_drivestatus s;
        // With 'Z' in each byte, a terminator the parser left out cannot be there by chance, and
        // EXPECT_STREQ sees the extra characters.
        std::memset(&s, 'Z', sizeof s);
        ASSERT_TRUE(parse_drive_status(c.bytes, &s)) << c.label;
        EXPECT_EQ(s.total_space, 1000);
        EXPECT_EQ(s.free_space, -1);
        EXPECT_STREQ(s.label, c.label);
    }
}

TEST(DriveStatus, ShortRepliesLeaveTheRecordUntouched) {
    // These are 0, 8 and 11 bytes long: nothing, both numbers without the length byte, and a
    // length of 3 with two label bytes behind it.
    for (const std::string &bytes : {std::string(), drive_bytes(1, 2, "").substr(0, 8), drive_bytes(1, 2, "AB", 3)}) {
        pda_drivestatus s{-1, -1, "Unknown"};
        EXPECT_FALSE(parse_drive_status(bytes, &s)) << bytes.size();
        EXPECT_EQ(s.total_space, -1);
        EXPECT_EQ(s.free_space, -1);
        EXPECT_STREQ(s.label, "Unknown");
    }
}

// The table as "N-G..." text: a '-' before each descending key.
std::string table_text() {
    // Reads the live table, so it also shows what a refused text left behind. Slots an order does
    // not name read as N.
    std::string out;
    for (int i = 0; i < kSortSlots; ++i) {
        if (sortorder_slots()[i].descending) out += '-';
        out += static_cast<char>(sortorder_slots()[i].key);
    }
    return out;
}

// The sort order outlives a test, so it is reset on both sides. Null does this; an empty text
// would change nothing.
class SortOrder : public ::testing::Test {
protected:
    void SetUp() override { sortorder_set(nullptr); }
    void TearDown() override { sortorder_set(nullptr); }
};

// The limit of five counts keys, not characters: "-G-E-S-D-N" is taken whole. A refused text
// returns 1 but keeps the keys read before the bad character, so "SD?" leaves SDNNN and the former
// table does not come back.
TEST_F(SortOrder, OrderTexts) {
    const struct {
        const char *before;
        const char *order;
        uint32_t result;
        const char *table;
    } cases[] = {
        {nullptr, "N", 0, "NNNNN"},      {nullptr, "-n", 0, "-NNNNN"},
        {nullptr, "gEsD", 0, "GESDN"},   {nullptr, "-G-E-S-D-N", 0, "-G-E-S-D-N"},
        {nullptr, "NEDSGX", 0, "NEDSG"},                                // the sixth character is not looked at
        {nullptr, "X", 1, "NNNNN"},      {nullptr, "-", 1, "-NNNNN"},   // the flag just set stays
        {nullptr, "N-", 1, "N-NNNN"},    {nullptr, "SD?", 1, "SDNNN"},
        {"-D", "", 0, "-DNNNN"},       // empty: unchanged
        {"-D", nullptr, 0, "NNNNN"},   // null: names ascending
        {"-D-S", "S", 0, "SNNNN"},     // a later order replaces an earlier one whole
    };
    for (const auto &c : cases) {
        sortorder_set(nullptr);
        if (c.before) {
            ASSERT_EQ(sortorder_set(c.before), 0u);
        }
        EXPECT_EQ(sortorder_set(c.order), c.result) << (c.order ? c.order : "(null)");
        EXPECT_EQ(table_text(), c.table) << (c.order ? c.order : "(null)");
    }
}

// Sorts its own copy, so each order text in a table starts from the same unsorted input.
std::vector<std::string> sorted_names(std::vector<entry_record> entries) {
    sort_entries(entries);
    std::vector<std::string> names;
    for (const auto &e : entries) names.push_back(e.name);
    return names;
}

// Names compare as unsigned bytes: under N capitals precede small letters and \x82 comes last. E
// takes the extension from the first dot: x.tar.gz counts as "tar.gz" and follows b.h, where "gz"
// would precede it. Under S, README and x.tar.gz tie at 10 and the name decides; SD compares their
// times, 300 and 200, and swaps them.
TEST_F(SortOrder, EveryKeyAndDescendingFlag) {
    // name, attrib, size, time
    const std::vector<entry_record> entries = {
        entry("b.h", 0, 30, 100),    entry("README", 0, 10, 300), entry("x.tar.gz", 0, 10, 200),
        entry("DOCS", 0x10, 0, 50),  entry("a.c", 0, 30, 50),     entry("MAKEFILE", 0, -1, 400),
        entry("\x82t\x82", 0, 5, 0), entry("bin", 0x10, 0, 600),  entry("a", 0, 2, 50),
    };
    const struct {
        const char *order;
        std::vector<std::string> names;
    } cases[] = {
        {"N", {"DOCS", "MAKEFILE", "README", "a", "a.c", "b.h", "bin", "x.tar.gz", "\x82t\x82"}},
        {"-N", {"\x82t\x82", "x.tar.gz", "bin", "b.h", "a.c", "a", "README", "MAKEFILE", "DOCS"}},
        {"G", {"DOCS", "bin", "MAKEFILE", "README", "a", "a.c", "b.h", "x.tar.gz", "\x82t\x82"}},
        {"-G", {"MAKEFILE", "README", "a", "a.c", "b.h", "x.tar.gz", "\x82t\x82", "DOCS", "bin"}},
        {"E", {"DOCS", "MAKEFILE", "README", "a", "bin", "\x82t\x82", "a.c", "b.h", "x.tar.gz"}},
        {"S", {"MAKEFILE", "DOCS", "bin", "a", "\x82t\x82", "README", "x.tar.gz", "a.c", "b.h"}},
        {"SD", {"MAKEFILE", "DOCS", "bin", "a", "\x82t\x82", "x.tar.gz", "README", "a.c", "b.h"}},
        {"S-D", {"MAKEFILE", "bin", "DOCS", "a", "\x82t\x82", "README", "x.tar.gz", "b.h", "a.c"}},
        {"D", {"\x82t\x82", "DOCS", "a", "a.c", "b.h", "x.tar.gz", "README", "MAKEFILE", "bin"}},
        {"-D", {"bin", "MAKEFILE", "README", "x.tar.gz", "b.h", "DOCS", "a", "a.c", "\x82t\x82"}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(sortorder_set(c.order), 0u);
        EXPECT_EQ(sorted_names(entries), c.names) << c.order;
    }
}

// The five slots are all descending and none is the name. c leads with size 2; a and b tie in each
// slot, and the final name comparison still puts a first.
TEST_F(SortOrder, NameTieBreakIsNeverInverted) {
    ASSERT_EQ(sortorder_set("-S-D-G-E-S"), 0u);
    EXPECT_EQ(sorted_names({entry("b", 0, 1), entry("a", 0, 1), entry("c", 0, 2)}),
              (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_LT(dircmp(entry("a", 0, 1), entry("b", 0, 1)), 0);
    EXPECT_EQ(dircmp(entry("a", 0, 1), entry("a", 0, 1)), 0);
}

// The one-by-one insertion into a sorted list that the fast sort stands for.
std::list<entry_record> inserted(const std::vector<entry_record> &entries) {
    std::list<entry_record> list;
    for (const auto &e : entries) {
        if (list.empty() || dircmp(e, list.front()) < 0) {
            list.push_front(e);
            continue;
        }
        auto at = list.begin();
        // at trails next by one and ends on the entry the new one goes behind. The front is not
        // compared here, so an entry equal to it lands second; further in, a new entry stops
        // before its equals.
        for (auto next = std::next(at); next != list.end() && dircmp(e, *next) > 0; ++at, ++next) {}
        list.insert(std::next(at), e);
    }
    return list;
}

std::vector<std::string> inserted_names(const std::vector<entry_record> &entries) {
    std::vector<std::string> names;
    for (const auto &e : inserted(entries)) names.push_back(e.name);
    return names;
}

TEST_F(SortOrder, SameOrderAsSortedInsertion) {
    std::mt19937 random(7);
    std::vector<entry_record> entries;
    for (int i = 0; i < 1500; ++i) {
        // Few distinct values, so that most keys tie and the later slots decide.
        std::string name = std::string(1, "aAbB._"[random() % 6]) + std::to_string(i);
        if (random() % 3 == 0) name += ".e" + std::to_string(random() % 3);
        // The order in which these random() calls run is up to the compiler, which does no harm as
        // both sorts get the same vector. The index in each name rules out equal entries.
        entries.push_back(entry(name, random() % 2 ? 0x10 : 0, static_cast<int32_t>(random() % 4) - 1,
                                static_cast<int32_t>(random() % 3)));
    }
    for (const char *order : {"N", "-N", "G", "-GS", "E-D", "SDG", "-D-S-E", "GE-S"}) {
        sortorder_set(order);
        EXPECT_EQ(sorted_names(entries), inserted_names(entries)) << order;
    }
}

// Names a device lists twice compare equal; the attribute word's high bits
// (no key reads them) tell the copies apart.
TEST_F(SortOrder, EqualEntriesKeepTheInsertionOrder) {
    auto tagged = [](const char *name, int tag) { return entry(name, tag << 8, 0, 0); };
    auto tags = [](std::vector<entry_record> entries) {
        sort_entries(entries);
        std::string out;
        for (const auto &e : entries) out += e.name + std::to_string(e.attrib >> 8) + " ";
        return out;
    };
    sortorder_set(nullptr);
    // D2 goes behind D1, then D3 and D4 each go straight behind the front. A stable sort would
    // give D1 D2 D3 D4 and fail.
    EXPECT_EQ(tags({tagged("D", 1), tagged("D", 2), tagged("D", 3), tagged("D", 4)}), "D1 D4 D3 D2 ");
    // A0 becomes the front, so B3 stops right behind it, before B1 and B2.
    EXPECT_EQ(tags({tagged("B", 1), tagged("B", 2), tagged("A", 0), tagged("B", 3)}), "A0 B3 B1 B2 ");

    std::mt19937 random(11);
    std::vector<entry_record> entries;
    for (int i = 0; i < 1200; ++i)
        entries.push_back(entry(std::string(1, "abcd"[random() % 4]), (i << 8) | (random() % 2 ? 0x10 : 0),
                                static_cast<int32_t>(random() % 3), static_cast<int32_t>(random() % 2)));
    for (const char *order : {"N", "-N", "GS", "-D-S", "E"}) {
        sortorder_set(order);
        std::vector<entry_record> sorted = entries;
        sort_entries(sorted);
        // Attribute words are compared because there are just four names, while bits 8 and up hold
        // the index that identifies each entry.
        std::vector<int32_t> got, want;
        for (const auto &e : sorted) got.push_back(e.attrib);
        for (const auto &e : inserted(entries)) want.push_back(e.attrib);
        EXPECT_EQ(got, want) << order;
    }
}

}   // namespace
