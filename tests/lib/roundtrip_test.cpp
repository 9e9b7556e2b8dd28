// The library end to end against tavserve serving a host folder over a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pda.h"
#include "tavtest.h"

namespace {

// Each test starts its own server on root.path and then calls link(). The server is local to the
// test body, so it is already gone when TearDown unlinks.
struct RoundTrip : ::testing::Test {
    // Must be declared before drive, whose initializer reads root.path.
    tavtest::TempDir root;
    std::string drive = root.path + "/M";

    void SetUp() override {
        setenv("TAVTIMEOUT", "300", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("TAVMAXBPS");
        unsetenv("TAVBPS");
        ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
        // Another test may have left its own sort order, which would change the listings here.
        pda_set_sortorder(nullptr);
    }
    void TearDown() override {
        pda_machine_unlink();
        unsetenv("LC_ALL");
    }
    void link(tavtest::Server &server) {
        ASSERT_EQ(pda_machine_link(server.port.c_str(), nullptr, 9600, 'N', 8, 1), 0u);
    }
    // Reads the disk without going through the library. A file that cannot be opened gives an
    // empty string.
    std::string host_file(const std::string &name) {
        std::ifstream in(drive + "/" + name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

// The handle is closed even when the write failed, and a write error wins over one from the close.
// Empty data still creates the file, because the open does that.
uint32_t put(const char *name, const std::string &data) {
    char *handle = nullptr;
    uint32_t status = pda_fileopen(name, "od", &handle);
    if (status != 0) return status;
    status = pda_filewrite(handle, static_cast<int32_t>(data.size()), data.data());
    uint32_t closed = pda_fileclose(handle);
    return status != 0 ? status : closed;
}

// The size is asked for first, because pda_fileread must be told how many bytes to read.
uint32_t get(const char *name, std::string *data) {
    pda_finddata record{};
    uint32_t status = pda_file_getdata(name, &record);
    if (status != 0) return status;
    char *handle = nullptr;
    if ((status = pda_fileopen(name, "rs", &handle)) != 0) return status;
    data->assign(static_cast<size_t>(record.size), '\0');
    status = pda_fileread(handle, record.size, data->data());
    uint32_t closed = pda_fileclose(handle);
    return status != 0 ? status : closed;
}

// Returns an empty list when pda_findfirst fails for whatever reason, so a caller that cares must
// check the status itself. The first record is already filled before the loop, hence do-while.
std::vector<std::string> listing(const char *path) {
    std::vector<std::string> names;
    pda_finddata record{};
    if (pda_findfirst(path, -1, &record) != 0) return names;
    do names.push_back(record.name);
    while (pda_findnext(&record) == 0);
    pda_findclose(&record);
    return names;
}

TEST_F(RoundTrip, WriteAndReadBack) {
    tavtest::Server server({"--root", root.path, "--max-frame", "1124"});
    link(server);
    // With frames of 1124 a chunk holds 1024 bytes, so the sizes give no data, one byte, exactly
    // one chunk, one chunk and a byte, and 69 chunks with 368 bytes in the last.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{1025}, size_t{70000}}) {
        std::string data(size, '\0');
        // i * 13 alone repeats after 256 bytes and would make each full chunk the same; i / 251
        // shifts the pattern, so that neighbouring chunks swapped or sent twice show up.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 13 + i / 251);
        ASSERT_EQ(put("M:\\DATA.BIN", data), 0u) << size;
        EXPECT_EQ(host_file("DATA.BIN"), data) << size;
        std::string back;
        ASSERT_EQ(get("M:\\DATA.BIN", &back), 0u) << size;
        EXPECT_EQ(back, data) << size;
    }
}

TEST_F(RoundTrip, MakeListChangeAndRemove) {
    tavtest::Server server({"--root", root.path});
    link(server);
    ASSERT_EQ(pda_dir_make("M:\\WORK"), 0u);
    ASSERT_EQ(put("M:\\WORK\\b.txt", "bb"), 0u);
    ASSERT_EQ(put("M:\\WORK\\a.txt", "a"), 0u);
    ASSERT_EQ(pda_dir_make("M:\\WORK\\SUB"), 0u);
    ASSERT_EQ(pda_filecopylocal("M:\\WORK\\b.txt", "M:\\WORK\\c.txt"), 0u);
    ASSERT_EQ(pda_filerename("M:\\WORK\\a.txt", "M:\\WORK\\caf\xc3\xa9.txt"), 0u);
    EXPECT_EQ(host_file("WORK/caf\xc3\xa9.txt"), "a");
    // The default order is by byte value: capitals first, and '.' before 'a' puts c.txt ahead of
    // the renamed file. "G-N" below keeps the folder first and turns the names round.
    EXPECT_EQ(listing("M:\\WORK\\*.*"), (std::vector<std::string>{"SUB", "b.txt", "c.txt", "caf\xc3\xa9.txt"}));
    ASSERT_EQ(pda_set_sortorder("G-N"), 0u);
    EXPECT_EQ(listing("M:\\WORK\\*.*"), (std::vector<std::string>{"SUB", "caf\xc3\xa9.txt", "c.txt", "b.txt"}));

    ASSERT_EQ(pda_file_change_attributes("M:\\WORK\\c.txt", 0, PDA_ATTR_READONLY | PDA_ATTR_HIDDEN), 0u);
    ASSERT_EQ(pda_file_change_timedate("M:\\WORK\\c.txt", 1000000000), 0u);
    pda_finddata record{};
    ASSERT_EQ(pda_file_getdata("M:\\WORK\\c.txt", &record), 0u);
    // The directory bit is in the mask to prove that it is off; attribute bits outside the mask
    // are not checked.
    EXPECT_EQ(record.attrib & (PDA_ATTR_READONLY | PDA_ATTR_HIDDEN | PDA_ATTR_DIRECTORY),
              PDA_ATTR_READONLY | PDA_ATTR_HIDDEN);
    EXPECT_EQ(record.size, 2);
    EXPECT_EQ(record.mtime, 1000000000);
    ASSERT_EQ(pda_file_getdata("M:\\WORK\\SUB", &record), 0u);
    EXPECT_NE(record.attrib & PDA_ATTR_DIRECTORY, 0);

    ASSERT_EQ(pda_file_change_attributes("M:\\WORK\\c.txt", ~0u, 0), 0u);
    for (const char *name : {"M:\\WORK\\b.txt", "M:\\WORK\\c.txt", "M:\\WORK\\caf\xc3\xa9.txt"})
        ASSERT_EQ(pda_filedelete(name), 0u) << name;
    ASSERT_EQ(pda_dir_remove("M:\\WORK\\SUB"), 0u);
    EXPECT_EQ(listing("M:\\WORK\\*.*"), std::vector<std::string>{});
    // An empty folder is reported as status 2, which listing() cannot tell from other failures.
    EXPECT_EQ(pda_findfirst("M:\\WORK\\*.*", -1, &record), 2u);
    ASSERT_EQ(pda_dir_remove("M:\\WORK"), 0u);
    struct stat st;
    EXPECT_NE(stat((drive + "/WORK").c_str(), &st), 0);

    // Device errors come back as negative statuses.
    EXPECT_EQ(static_cast<int32_t>(pda_filedelete("M:\\NONE.TXT")), -33);
    EXPECT_EQ(static_cast<int32_t>(pda_dir_remove("M:\\NONE")), -42);
}

TEST_F(RoundTrip, NamesFollowOneRuleInEveryLocale) {
    // The C and POSIX locales name ASCII, yet names on disk are UTF-8.
    const uint32_t kBadName = 0xF000 + EILSEQ, kTooLong = 0xF000 + ENAMETOOLONG;
    struct Row {
        const char *name, *host;
        uint32_t status;
    } rows[] = {
        {"M:\\caf\xc3\xa9.txt", "caf\xc3\xa9.txt", 0},
        {"M:\\\xe6\x97\xa5.TXT", nullptr, kBadName},   // no such character in code page 850
        {nullptr, nullptr, kTooLong},                  // a part of 128 characters
        {nullptr, nullptr, 0},                         // a part of 127 characters
    };
    const std::string longest = std::string(127, 'L');
    // Matched to rows by index: the two null names take entries 2 and 3, so a row added or moved
    // there needs the same change here.
    const std::string names[] = {"", "", "M:\\" + longest + "X", "M:\\" + longest};
    for (const char *locale : {"C", "POSIX", "C.UTF-8"}) {
        setenv("LC_ALL", locale, 1);
        tavtest::Server server({"--root", root.path});
        link(server);
        for (size_t i = 0; i < std::size(rows); ++i) {
            const std::string name = rows[i].name ? rows[i].name : names[i];
            SCOPED_TRACE(std::string(locale) + " " + name);
            EXPECT_EQ(put(name.c_str(), "x"), rows[i].status);
            if (rows[i].host) {
                EXPECT_EQ(host_file(rows[i].host), "x");
            }
        }
        EXPECT_EQ(host_file(longest), "x");
        // Unlinks before this pass's server goes away, so that the next locale links afresh to its
        // own.
        pda_machine_unlink();
    }
}

TEST_F(RoundTrip, Drives) {
    ASSERT_EQ(mkdir((root.path + "/C").c_str(), 0755), 0);
    tavtest::Server server({"--root", root.path, "--label", "M=MAIN"});
    link(server);
    char drives[256];
    // The call takes a pointer to the buffer pointer, yet the text is expected in the caller's own
    // array.
    char *buffer = drives;
    ASSERT_EQ(pda_getdrives(&buffer), 0u);
    EXPECT_STREQ(drives, "C:M:");
    pda_drivestatus status{-1, -1, "Unknown"};
    ASSERT_EQ(pda_drive_query_status("M:", &status), 0u);
    EXPECT_STREQ(status.label, "MAIN");
    // Free space depends on the host disk, so just the relation between the two numbers is
    // checked.
    EXPECT_GE(status.total_space, status.free_space);
    ASSERT_EQ(pda_drive_query_status("C:", &status), 0u);
    EXPECT_STREQ(status.label, "TAV-C");
}

}   // namespace
