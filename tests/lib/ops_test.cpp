// The one-exchange operations on the wire: request texts, progress, replies.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "wire_fixture.h"

using namespace tavpeer;
using wire::counted_text;
using wire::reports;
using wire::Reports;

namespace {

struct OpsTest : wire::WireTest {};

// Answers every file request as a device that has what was asked for.
std::string good_device(const Frame &f) {
    // Replies with data use a one-byte count. Operations that need no more than a confirmation
    // fall through to the bare ACK.
    switch (f.cmd) {
    case 1: return ack("M:C:", 1);
    case 12: return ack(le32(1000) + le32(250) + counted("MAIN"), 1);
    case 14: return ack(entry(0x21, 77, 1234, "A.TXT"), 1);
    case 16: return ack("H7", 1);
    default: return ack();
    }
}

// The call is stored rather than made, so one table can run first against a willing device and
// then against a refusing one.
struct OpCase {
    const char *what;
    std::function<uint32_t()> call;
    int cmd;
    const char *text;   // counted text; nullptr: no payload at all
    int progress;       // -1: reports nothing
};

const OpCase kOps[] = {
    {"dir_make", [] { return pda_dir_make("M:\\NEW"); }, 10, "M:\\NEW", 18},
    {"dir_remove", [] { return pda_dir_remove("M:\\OLD"); }, 11, "M:\\OLD", 19},
    {"filedelete", [] { return pda_filedelete("M:\\A.TXT"); }, 21, "M:\\A.TXT", 12},
    {"attributes set 1 clear 22", [] { return pda_file_change_attributes("M:\\A.TXT", 0x22, 0x01); }, 13,
     "RO+HI-MO-,M:\\A.TXT", 15},
    {"attributes set 25", [] { return pda_file_change_attributes("M:\\A", 0, 0x25); }, 13, "RO+MO+SY+,M:\\A", 15},
    {"attributes clear all", [] { return pda_file_change_attributes("M:\\A", ~0u, 0); }, 13, "RO-HI-MO-SY-,M:\\A", 15},
    {"attributes both all", [] { return pda_file_change_attributes("M:\\A", ~0u, ~0u); }, 13,
     "RO+HI+MO+SY+RO-HI-MO-SY-,M:\\A", 15},
    {"attributes unsettable bits", [] { return pda_file_change_attributes("M:\\A", 0x18, 0x18); }, 13, ",M:\\A", 15},
    {"timedate -1", [] { return pda_file_change_timedate("M:\\A", -1); }, 15, "-1,M:\\A", 16},
    {"timedate min", [] { return pda_file_change_timedate("M:\\A", INT32_MIN); }, 15, "-2147483648,M:\\A", 16},
    {"timedate", [] { return pda_file_change_timedate("M:\\A", 1700000000); }, 15, "1700000000,M:\\A", 16},
    {"rename", [] { return pda_filerename("A", "B"); }, 22, "A>B", 10},
    {"rename to empty", [] { return pda_filerename("A", ""); }, 22, "A>", 10},
    {"copy", [] { return pda_filecopylocal("M:\\S", "M:\\D"); }, 23, "M:\\S>M:\\D", 11},
    {"delete empty name", [] { return pda_filedelete(""); }, 21, "", 12},
    {"getdata",
     [] {
         pda_finddata r{};
         return pda_file_getdata("ROM::X", &r);
     },
     14, "ROM::X", 17},
    {"fileopen",
     [] {
         char *handle = nullptr;
         uint32_t status = pda_fileopen("M:\\A.TXT", "rs", &handle);
         free(handle);
         return status;
     },
     16, "rs,M:\\A.TXT", 13},
    {"drive status",
     [] {
         pda_drivestatus s{};
         return pda_drive_query_status("M:", &s);
     },
     12, "M:", -1},
    {"getdrives",
     [] {
         char buffer[256];
         char *p = buffer;
         return pda_getdrives(&p);
     },
     1, nullptr, -1},
};

TEST_F(OpsTest, RequestTextsAndProgress) {
    for (bool refuse : {false, true}) {
        ScriptedPeer peer(with_link([refuse](const Frame &f) { return refuse ? err(-33) : good_device(f); }));
        link(peer);
        for (const OpCase &op : kOps) {
            peer.clear();
            reports().clear();
            EXPECT_EQ(op.call(), refuse ? static_cast<uint32_t>(-33) : 0u) << op.what;
            auto frames = peer.frames();
            ASSERT_EQ(frames.size(), 1u) << op.what;
            EXPECT_EQ(frames[0].cmd, op.cmd) << op.what;
            if (op.text) EXPECT_EQ(counted_text(frames[0]), op.text) << op.what;
            else EXPECT_EQ(frames[0].payload, "") << op.what;
            Reports expected;
            if (op.progress >= 0) expected = {{op.progress, 0}, {refuse ? PDA_PG_FAILED : PDA_PG_DONE, op.progress}};
            EXPECT_EQ(reports(), expected) << op.what;
        }
        pda_machine_unlink();
    }
}

TEST_F(OpsTest, RepliesFillTheCallersRecords) {
    ScriptedPeer peer(with_link(good_device));
    link(peer);
    char drives[256];
    char *buffer = drives;
    ASSERT_EQ(pda_getdrives(&buffer), 0u);
    EXPECT_STREQ(drives, "M:C:");

    // The starting values differ from those in the reply, so a field left unwritten would show.
    pda_drivestatus status{-1, -1, "Unknown"};
    ASSERT_EQ(pda_drive_query_status("M:", &status), 0u);
    EXPECT_EQ(status.total_space, 1000);
    EXPECT_EQ(status.free_space, 250);
    EXPECT_STREQ(status.label, "MAIN");

    pda_finddata record;
    // With every byte set to 'Z' there is no zero in the record to end the name by chance; the
    // terminator has to come from the call.
    std::memset(&record, 'Z', sizeof record);
    record.cursor = &record;
    ASSERT_EQ(pda_file_getdata("M:\\A.TXT", &record), 0u);
    EXPECT_STREQ(record.name, "A.TXT");
    EXPECT_EQ(record.attrib, 0x21);
    EXPECT_EQ(record.size, 77);
    EXPECT_EQ(record.mtime, 1234);
    EXPECT_EQ(record.cursor, &record);   // not the single entry's business
}

// Refusals, and replies too short for their records, leave the caller's
// records exactly as they were.
TEST_F(OpsTest, FailuresLeaveTheCallersRecordsAlone) {
    const struct {
        const char *what;
        std::string getdata, drive, drives;
        uint32_t status;
    } cases[] = {
        {"refused", err(-33), err(-33), nak(), 0},
        {"short records", ack(entry(0, 1, 2, "AB").substr(0, 12), 1), ack(le32(1) + le32(2), 1), "", PDA_ERR_BADREPLY},
        {"silent", "", "", "", PDA_ERR_TIMEOUT},
    };
    setenv("TAVTIMEOUT", "20", 1);
    for (const auto &c : cases) {
        ScriptedPeer peer(with_link([&c](const Frame &f) {
            return f.cmd == 14 ? c.getdata : f.cmd == 12 ? c.drive : f.cmd == 1 ? c.drives : std::string();
        }));
        link(peer);
        pda_finddata record{};
        std::strcpy(record.name, "KEEP");
        record.size = 5;
        uint32_t status = pda_file_getdata("M:\\A.TXT", &record);
        EXPECT_NE(status, 0u) << c.what;
        if (c.status) {
            EXPECT_EQ(status, c.status) << c.what;
        }
        EXPECT_STREQ(record.name, "KEEP") << c.what;
        EXPECT_EQ(record.size, 5) << c.what;
        EXPECT_EQ(reports().back(), std::make_pair(PDA_PG_FAILED, PDA_PG_GETDATA)) << c.what;

        pda_drivestatus drive{-1, -1, "Unknown"};
        status = pda_drive_query_status("M:", &drive);
        EXPECT_NE(status, 0u) << c.what;
        if (c.status) {
            EXPECT_EQ(status, c.status) << c.what;
        }
        EXPECT_EQ(drive.total_space, -1) << c.what;
        EXPECT_STREQ(drive.label, "Unknown") << c.what;

        if (!c.drives.empty()) {
            char drives[256] = "untouched";
            char *buffer = drives;
            EXPECT_NE(pda_getdrives(&buffer), 0u) << c.what;
            EXPECT_STREQ(drives, "untouched") << c.what;
        }
        pda_machine_unlink();
    }
}

TEST_F(OpsTest, GetDataRefusesPatternsWithoutTraffic) {
    ScriptedPeer peer(with_link(good_device));
    // The first round has a peer but no link. Status 87 rather than 21, "not ready", shows that
    // the name is checked before the port.
    for (bool linked : {false, true}) {
        if (linked) link(peer);
        // "ROM::" is refused because no name follows the prefix, while "ROM::X" in the table above
        // goes through.
        for (const char *name : {"M:\\*.*", "M:\\A?.TXT", "*", "ROM::"}) {
            pda_finddata record{};
            EXPECT_EQ(pda_file_getdata(name, &record), 87u) << name;
        }
        EXPECT_TRUE(peer.frames().empty());
        EXPECT_TRUE(reports().empty());
    }
}

// Without a port every request fails at once with "not ready", reports
// nothing and still frees a handle given to close.
TEST_F(OpsTest, NoPortMeansNotReady) {
    pda_machine_unlink();
    // The reports are emptied after the unlink, so nothing it may report counts against the calls
    // below.
    reports().clear();
    char drives[256];
    char *buffer = drives;
    pda_finddata record{};
    pda_drivestatus drive{};
    char *handle = nullptr;
    // pda_fileclose frees its handle even when it fails, so it gets a copy from strdup. Read and
    // write merely borrow theirs and can take a literal.
    const std::pair<const char *, std::function<uint32_t()>> calls[] = {
        {"dir_make", [] { return pda_dir_make("M:\\X"); }},
        {"rename", [] { return pda_filerename("A", "B"); }},
        {"attributes", [] { return pda_file_change_attributes("A", 0, 1); }},
        {"getdrives", [&] { return pda_getdrives(&buffer); }},
        {"drive status", [&] { return pda_drive_query_status("M:", &drive); }},
        {"getdata", [&] { return pda_file_getdata("M:\\X", &record); }},
        {"findfirst", [&] { return pda_findfirst("M:\\*.*", -1, &record); }},
        {"fileopen", [&] { return pda_fileopen("M:\\X", "rs", &handle); }},
        {"fileclose", [] { return pda_fileclose(strdup("H1")); }},
        {"fileread", [&] { return pda_fileread("H1", 10, drives); }},
        {"filewrite", [&] { return pda_filewrite("H1", 10, drives); }},
    };
    for (const auto &[what, call] : calls) EXPECT_EQ(call(), 21u) << what;
    EXPECT_EQ(handle, nullptr);
    // The failed listing must leave no cursor behind, or a later pda_findnext would follow it.
    EXPECT_EQ(record.cursor, nullptr);
    EXPECT_TRUE(reports().empty());
}

}   // namespace
