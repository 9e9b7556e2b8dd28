// Listings on the wire: the entry stream, its progress and failures, the
// cursor, and names translated between the device's code page and UTF-8.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wire_fixture.h"

using namespace tavpeer;
using wire::counted_text;
using wire::reports;
using wire::Reports;

namespace {

// The sort order is set by a call of its own and applies to the listings that follow, so each test
// starts again from the default order.
struct ListingTest : wire::WireTest {
    void SetUp() override {
        WireTest::SetUp();
        pda_set_sortorder(nullptr);
    }
};

// "ACK", then each record behind its count byte, then the zero count.
std::string stream(const std::vector<std::string> &records, const std::string &end = std::string(1, '\0')) {
    std::string out = "ACK";
    // An empty record would come out as the zero count and end the stream early. Passing an empty
    // end leaves that zero out, so the receiver keeps waiting until it times out.
    for (const auto &r : records) out += counted(r);
    return out + end;
}

// Expects a record that pda_findfirst has just filled, because its name is taken before the first
// pda_findnext. Afterwards the record still holds the last entry and an open cursor.
std::vector<std::string> all_names(pda_finddata &record) {
    std::vector<std::string> names{record.name};
    while (pda_findnext(&record) == 0) names.push_back(record.name);
    return names;
}

TEST_F(ListingTest, StreamsAreSortedAndCountedAsReceived) {
    for (int count : {1, 2, 300}) {
        std::vector<std::string> records;
        std::vector<std::string> names;
        // Records go out in descending order, the exact reverse of the expected names: for a count
        // of 2 the wire carries F001.TXT, then F000.TXT.
        for (int i = count - 1; i >= 0; --i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%03d.TXT", i);
            records.push_back(entry(i % 2 ? 0x10 : 0x20, i, 1000 + i, name));
        }
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%03d.TXT", i);
            names.push_back(name);
        }
        // The responder runs on the peer's thread and refers to records. That vector is declared
        // before peer, so it is destroyed only after the thread has been joined.
        ScriptedPeer peer(with_link([&](const Frame &f) { return f.cmd == 9 ? stream(records) : ack(); }));
        link(peer);
        pda_finddata record{};
        ASSERT_EQ(pda_findfirst("M:\\DIR\\*.*", -1, &record), 0u) << count;
        EXPECT_EQ(counted_text(peer.frames().at(0)), "M:\\DIR\\*.*");
        // These are the fields of F000.TXT, the record sent last: attributes 0x20, size 0, time
        // 1000 + 0. The whole stream has to be read and sorted before the first entry is handed
        // out.
        EXPECT_EQ(record.size, 0);
        EXPECT_EQ(record.attrib, 0x20);
        EXPECT_EQ(record.mtime, 1000);
        EXPECT_EQ(all_names(record), names) << count;
        // Progress counts the records from 1 and ends with DONE carrying the operation's code. A
        // count of 2 gives LISTING 1, LISTING 2, DONE LISTING.
        Reports expected;
        for (int i = 1; i <= count; ++i) expected.emplace_back(PDA_PG_LISTING, i);
        expected.emplace_back(PDA_PG_DONE, PDA_PG_LISTING);
        EXPECT_EQ(reports(), expected) << count;

        // At the end the record stays as it was, call after call.
        pda_finddata before = record;
        EXPECT_EQ(pda_findnext(&record), 1u);
        EXPECT_EQ(pda_findnext(&record), 1u);
        // The comparison includes the cursor, so running out of entries does not detach the
        // listing. It takes pda_findclose to set the cursor to null.
        EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);
        EXPECT_EQ(pda_findclose(&record), 0u);
        EXPECT_EQ(record.cursor, nullptr);
        // A null cursor behaves like an exhausted listing, and closing it a second time succeeds.
        EXPECT_EQ(pda_findnext(&record), 1u);
        EXPECT_EQ(pda_findclose(&record), 0u);
        pda_machine_unlink();
    }
}

TEST_F(ListingTest, TheOrderInForceSortsTheListing) {
    const std::vector<std::string> records = {entry(0, 30, 5, "b.h"), entry(0x10, 0, 9, "DOCS"),
                                              entry(0, 10, 7, "README"), entry(0, 10, 1, "a.c")};
    ScriptedPeer peer(with_link([&](const Frame &) { return stream(records); }));
    link(peer);
    const struct {
        const char *order;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, {"DOCS", "README", "a.c", "b.h"}},
        {"-G", {"README", "a.c", "b.h", "DOCS"}},
        {"E", {"DOCS", "README", "a.c", "b.h"}},
        {"-SD", {"b.h", "a.c", "README", "DOCS"}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(pda_set_sortorder(c.order), 0u);
        pda_finddata record{};
        ASSERT_EQ(pda_findfirst("M:\\*.*", -1, &record), 0u);
        EXPECT_EQ(all_names(record), c.names) << (c.order ? c.order : "(null)");
        pda_findclose(&record);
    }
}

// Failed listings hold no entry, leave the record's fields alone, report
// each record received and then DONE, and leave the line in step. A
// malformed record is a listing in doubt: the folder is listed again, and
// when every listing is malformed the last of four fails it.
TEST_F(ListingTest, FailedListings) {
    const std::string good = entry(0, 1, 2, "GOOD");
    const struct {
        const char *what;
        std::string answer;
        uint32_t status;
        int received;
        int listings;
    } cases[] = {
        {"empty listing", stream({}), 2, 0, 1},
        {"refused", err(-42), static_cast<uint32_t>(-42), 0, 1},
        {"record of 10 bytes", stream({good, good.substr(0, 10), good}), PDA_ERR_BADREPLY, 3, 4},
        {"name past the end", stream({good, entry(0, 1, 2, "ABC").substr(0, 13)}), PDA_ERR_BADREPLY, 2, 4},
        {"bytes after the name", stream({good, entry(0, 1, 2, "ABC") + "x"}), PDA_ERR_BADREPLY, 2, 4},
        {"name of 128", stream({entry(0, 1, 2, std::string(128, 'n')), good}), PDA_ERR_BADREPLY, 2, 4},
        {"cut inside a record", "ACK" + counted(good) + counted(good).substr(0, 8), PDA_ERR_TIMEOUT, 1, 1},
        {"no end", stream({good, good}, ""), PDA_ERR_TIMEOUT, 2, 1},
    };
    setenv("TAVTIMEOUT", "30", 1);
    for (const auto &c : cases) {
        ScriptedPeer peer(with_link([&c](const Frame &f) { return f.cmd == 9 ? c.answer : ack(); }));
        link(peer);
        pda_finddata record{};
        std::strcpy(record.name, "KEEP");
        record.cursor = &record;
        EXPECT_EQ(pda_findfirst("M:\\*.*", -1, &record), c.status) << c.what;
        EXPECT_EQ(record.cursor, nullptr) << c.what;
        EXPECT_STREQ(record.name, "KEEP") << c.what;
        EXPECT_EQ(pda_findnext(&record), 1u) << c.what;
        Reports expected;
        for (int listing = 0; listing < c.listings; ++listing) {
            for (int i = 1; i <= c.received; ++i) expected.emplace_back(PDA_PG_LISTING, i);
            if (c.listings > 1) expected.emplace_back(PDA_PG_DESYNC, 0);
        }
        expected.emplace_back(PDA_PG_DONE, PDA_PG_LISTING);
        EXPECT_EQ(reports(), expected) << c.what;
        if (c.status != PDA_ERR_TIMEOUT) {
            EXPECT_EQ(pda_dir_make("M:\\NEXT"), 0u) << c.what;
        }
        pda_machine_unlink();
    }
}

struct NameTest : ListingTest {
    void SetUp() override {
        ListingTest::SetUp();
        // The locale makes UTF-8 the PC side of the translation. It has to be in place before the
        // test body links and passes names.
        setenv("LC_ALL", "C.UTF-8", 1);
    }
    void TearDown() override {
        ListingTest::TearDown();
        unsetenv("LC_ALL");
    }
};

// In code page 850, 0x82 is e with acute accent; UTF-8 has it as C3 A9.
TEST_F(NameTest, DeviceNamesShowInUtf8AndGoBackByteForByte) {
    const std::string long_name(127, '\x82');   // 254 bytes in UTF-8: too long, stays as received
    ScriptedPeer peer(with_link(
        [&](const Frame &f) {
            if (f.cmd == 9) return stream({entry(0, 1, 2, "caf\x82.txt"), entry(0, 1, 2, long_name)});
            // The device echoes the requested name in its entry, so the name in the record has
            // been translated both ways.
            if (f.cmd == 14) return ack(entry(0, 1, 2, counted_text(f)), 1);
            return ack();
        },
        deviceinfo(9600, 1124, 850)));
    link(peer);
    pda_finddata record{};
    ASSERT_EQ(pda_findfirst("M:\\caf\xc3\xa9\\*.*", -1, &record), 0u);
    EXPECT_STREQ(record.name, "caf\xc3\xa9.txt");
    ASSERT_EQ(pda_findnext(&record), 0u);
    EXPECT_EQ(std::string(record.name), long_name);

    // The listing program passes the record's own name back.
    ASSERT_EQ(pda_findclose(&record), 0u);
    ASSERT_EQ(pda_findfirst("M:\\*.*", -1, &record), 0u);
    // The name passed in lies inside the record being filled, so the request text must be complete
    // before the reply is written there.
    ASSERT_EQ(pda_file_getdata(record.name, &record), 0u);
    EXPECT_STREQ(record.name, "caf\xc3\xa9.txt");
    ASSERT_EQ(pda_filerename("caf\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9"), 0u);
    pda_findclose(&record);

    const auto frames = peer.frames();
    // Two listings, one getdata and one rename make four frames. pda_findnext and pda_findclose
    // add none, as they work on entries already received.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(counted_text(frames[0]), "M:\\caf\x82\\*.*");
    EXPECT_EQ(counted_text(frames[2]), "caf\x82.txt");
    EXPECT_EQ(counted_text(frames[3]), "caf\x82.txt>\x82t\x82");
}

// A character the device's code page lacks would be stored garbled: every
// operation taking a path refuses it before anything goes on the wire. Bytes
// that are no valid PC text are not the device's concern and pass unchanged.
TEST_F(NameTest, NamesTheCodePageCannotHoldAreRefusedUnsent) {
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }, deviceinfo(9600, 1124, 850)));
    link(peer);
    const char *bad = "M:\\\xe6\x97\xa5\xe6\x9c\xac.TXT";   // two CJK characters
    const uint32_t refused = 0xF000 + EILSEQ;
    pda_finddata record{};
    char *handle = nullptr;
    struct Case {
        const char *name;
        uint32_t status;
    };
    const Case cases[] = {
        {"findfirst", pda_findfirst(bad, -1, &record)},
        {"getdata", pda_file_getdata(bad, &record)},
        {"fileopen", pda_fileopen(bad, "od", &handle)},
        {"dir_make", pda_dir_make(bad)},
        {"dir_remove", pda_dir_remove(bad)},
        {"filedelete", pda_filedelete(bad)},
        {"attributes", pda_file_change_attributes(bad, 0, 1)},
        {"timedate", pda_file_change_timedate(bad, 0)},
        {"rename from", pda_filerename(bad, "M:\\B")},
        {"rename to", pda_filerename("M:\\A", bad)},
        {"copy", pda_filecopylocal("M:\\A", bad)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.status, refused) << c.name;
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(peer.frames().empty());

    // Convertible and invalid-UTF-8 names still go out.
    ASSERT_EQ(pda_dir_make("M:\\\xc3\xa9"), 0u);
    ASSERT_EQ(pda_dir_make("M:\\\xff"), 0u);
    ASSERT_EQ(peer.frames().size(), 2u);
    EXPECT_EQ(counted_text(peer.frames()[0]), "M:\\\x82");
    EXPECT_EQ(counted_text(peer.frames()[1]), "M:\\\xff");
}

TEST_F(NameTest, UnknownCodePageLeavesNamesAsTheyAre) {
    ScriptedPeer peer(with_link([](const Frame &f) { return f.cmd == 9 ? stream({entry(0, 1, 2, "caf\x82")}) : ack(); },
                                deviceinfo(9600, 1124, 99999)));
    link(peer);
    // A code page without a known conversion does not prevent the link; names then pass as raw
    // bytes in both directions.
    EXPECT_EQ(pda_machine_linked(), 1u);
    pda_finddata record{};
    ASSERT_EQ(pda_findfirst("M:\\\xc3\xa9", -1, &record), 0u);
    EXPECT_STREQ(record.name, "caf\x82");
    pda_findclose(&record);
    EXPECT_EQ(counted_text(peer.frames().at(0)), "M:\\\xc3\xa9");
}

}   // namespace
