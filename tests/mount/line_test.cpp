// What crosses the line for everyday work in a mounted folder: the requests
// tavserve gets, counted from its --verbose log. The protocol has no seek and
// no append, so a read reaches byte N only by reading the bytes before it and
// a write replaces a file whole; what the mount may add beyond that is small.
#include "mounted.h"

namespace {

using namespace mounttest;

constexpr size_t kChunk = 4096;   // tavserve's default frame of 4196 bytes less 100

size_t chunks(size_t bytes) { return (bytes + kChunk - 1) / kChunk; }

TEST(MountLine, EverydayWorkCostsWhatTheProtocolNeeds) {
    REQUIRE_FUSE();
    Mounted m;
    const std::string big = big_content(300000, 1), part = big_content(1 << 20, 2);
    write_file(m.dev.m + "/BIG.BIN", big);
    write_file(m.dev.m + "/PART.BIN", part);
    mkdir((m.dev.m + "/F").c_str(), 0755);
    for (const char *name : {"A.TXT", "B.BIN", "C.SH"}) write_file(m.dev.m + "/F/" + name, big_content(20000, name[0]));
    write_file(m.dev.m + "/F/D.TXT", "#!/bin/sh\necho plain text\n");
    mkdir((m.pc.path + "/src").c_str(), 0755);
    for (const char *name : {"T1.TXT", "T2.BIN"}) write_file(m.pc.path + "/src/" + name, big_content(9000, name[1]));
    ASSERT_EQ(m.sh("tar cf t.tar -C src . && mkdir mnt/M/X").code, 0);

    struct Row {
        const char *what, *script;
        std::string out;                 // expected standard output, when not empty
        std::map<int, size_t> at_most;   // requests of these kinds
    } rows[] = {
        {"tail of a file: read up to its end once",
         "tail -c 100 mnt/M/BIG.BIN",
         big.substr(big.size() - 100),
         {{kRead, chunks(big.size())}, {kOpen, 1}}},
        {"tail again: the kept content", "tail -c 100 mnt/M/BIG.BIN", big.substr(big.size() - 100), {{-1, 0}}},
        {"file(1) on a folder", "file mnt/M/F/* >/dev/null", "", {{kRead, 4 * chunks(20000) + 4}}},
        {"file(1) again: the kept contents", "file mnt/M/F/* >/dev/null", "", {{-1, 0}}},
        {"append to a file read before: no read, one whole write",
         "echo x >> mnt/M/BIG.BIN",
         "",
         {{kRead, 0}, {kWrite, chunks(big.size() + 2)}}},
        // Each read of the kernel (128 KiB) ends with a one-byte read that
        // vouches for the bytes before it, and the pieces then no longer
        // end on a chunk: two requests more per read. Read again from the
        // start, the head would cost some 30 more.
        {"a file read in part, then whole: the line goes on where it stopped",
         "head -c 10000 mnt/M/PART.BIN >/dev/null && cat mnt/M/PART.BIN | cmp - mnt/M/PART.BIN",
         "",
         {{kRead, chunks(part.size()) + 2 * (part.size() >> 17) + 4}, {kOpen, 1}}},
        {"tar x", "tar xf t.tar -C mnt/M/X", "", {{kRead, 0}, {kWrite, 2 * chunks(9000) + 2}}},
        {"rsync after tar x: nothing to send", "rsync -ai src/ mnt/M/X/", "", {{-1, 0}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        m.start_counting();
        auto r = m.sh(row.script);
        EXPECT_EQ(r.code, 0) << r.err;
        if (!row.out.empty()) {
            EXPECT_TRUE(r.out == row.out) << r.out.size() << " bytes of output";
        }
        for (const auto &[command, most] : row.at_most) {
            size_t seen = command < 0 ? m.requests().size() : m.count(command);
            EXPECT_LE(seen, most) << "requests of command " << command;
        }
        if (row.what[0] == 'r') {
            EXPECT_EQ(r.out, "");   // rsync -i: nothing itemized
        }
    }
    EXPECT_TRUE(read_file(m.dev.m + "/BIG.BIN") == big + "x\n");
    EXPECT_EQ(m.sh("diff -r src '" + m.dev.m + "/X'").code, 0);
}

TEST(MountLine, EachWriteReturnsWhenItsDataIsOnTheDevice) {
    REQUIRE_FUSE();
    Mounted m;
    // After each write(2) the device's copy holds every byte written so far:
    // a new file under its own name, a file replaced under a temporary name
    // that close(2) puts in its place.
    std::string script =
        "import glob, os\n"
        "for name in ('UP.BIN', 'UP.BIN'):\n"
        "    f = os.open('mnt/M/' + name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)\n"
        "    for i in range(4):\n"
        "        os.write(f, bytes([i]) * 65536)\n"
        "        temps = sum(os.path.getsize(p) for p in glob.glob(os.environ['DEV'] + '/~TW*.TMP'))\n"
        "        print(os.path.getsize(os.environ['DEV'] + '/UP.BIN'), temps, end=' ')\n"
        "    os.close(f)\n"
        "    print()\n";
    auto r = m.sh("python3 -c \"$SCRIPT\"", 120, {{"SCRIPT", script}, {"DEV", m.dev.m}});
    EXPECT_EQ(r.code, 0) << r.err;
    // A new file grows under its name; a file replaced keeps its old
    // content until the copy beside it is whole.
    EXPECT_EQ(r.out,
              "65536 0 131072 0 196608 0 262144 0 \n"
              "262144 65536 262144 131072 262144 196608 262144 262144 \n");
    std::string expected;
    for (char i = 0; i < 4; ++i) expected += std::string(65536, i);
    EXPECT_TRUE(read_file(m.dev.m + "/UP.BIN") == expected);
    EXPECT_EQ(temp_files(m.dev.m), std::vector<std::string>{});
}

TEST(MountLine, KeptContentsStayWithinTheirBound) {
    REQUIRE_FUSE();
    // Each step reads a whole file; true where it must cross the line.
    struct Row {
        const char *what;
        std::vector<std::string> mount;
        std::vector<std::pair<std::string, bool>> steps;
    } rows[] = {
        {"default", {}, {{"A", true}, {"A", false}, {"B", true}, {"A", false}}},
        {"none kept", {"-o", "cache_size=0"}, {{"A", true}, {"A", true}}},
        {"room for one: the least recently used goes",
         {"-o", "cache_size=150K"},
         {{"A", true}, {"B", true}, {"B", false}, {"A", true}, {"B", true}}},
        {"changed on the device", {"-o", "cache_timeout=1"}, {{"A", true}, {"changed A", true}, {"A", false}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Mounted m({{}, {}, row.mount});
        write_file(m.dev.m + "/A", big_content(100000, 3));
        write_file(m.dev.m + "/B", big_content(100000, 4));
        for (const auto &[step, crosses] : row.steps) {
            SCOPED_TRACE(step);
            std::string file = step.substr(step.size() - 1);
            if (step.size() > 1) {
                write_file(m.dev.m + "/" + file, "new content");
                std::this_thread::sleep_for(1500ms);   // past the listing's time
            }
            m.start_counting();
            auto r = m.sh("cmp mnt/M/" + file + " '" + m.dev.m + "/" + file + "'");
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_EQ(m.count(kRead) > 0, crosses);
        }
    }
}

}   // namespace
