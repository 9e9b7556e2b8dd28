// tavflags: the request texts a scripted device receives and the lines it
// prints for them, then the changes as the emulator carries them out.
#include <sys/stat.h>

#include "one_device.h"
#include "peer.h"

using namespace onedev;

namespace {

const char *kVersion = "TAVFLAGS v0.30 build 110 (Rev:1.9)";

// One record of a scripted listing. As the cases below show, bit 0x01 is printed as R, 0x02 as H,
// 0x04 as S, 0x10 as D and 0x20 as A, so 0x21 gives "R A".
struct Entry {
    int attrib;
    std::string name;
};

// "ACK", each record behind its count byte, then the zero count.
std::string listing(const std::vector<Entry> &entries) {
    std::string out = "ACK";
    for (const Entry &e : entries) out += tavpeer::counted(tavpeer::entry(e.attrib, 1, 2, e.name));
    // The length is given explicitly because a "\0" literal would be taken as an empty C string
    // and add nothing.
    return out + std::string(1, '\0');
}

// Drops the count byte in front of the text. The test for an empty payload is needed because
// substr(1) on an empty string throws.
std::string text_of(const tavpeer::Frame &f) { return f.payload.empty() ? std::string() : f.payload.substr(1); }

// The texts of all requests with one command code, in the order the peer lists its frames. The
// tests use 9 for listing requests and 13 for attribute changes, and compare whole vectors, so a
// surplus, missing or reordered request fails.
std::vector<std::string> texts(tavpeer::ScriptedPeer &peer, uint8_t command) {
    std::vector<std::string> out;
    for (const auto &f : peer.frames())
        if (f.cmd == command) out.push_back(text_of(f));
    return out;
}

// Runs tavflags against the scripted peer instead of a served Device, so each answer is the test's
// own choice. The peer must outlive the run, and its frames are read afterwards.
tavtest::RunResult run_on(const tavpeer::ScriptedPeer &peer, const std::vector<std::string> &args) {
    std::vector<std::string> argv{tavtest::bin("tavflags")};
    argv.insert(argv.end(), args.begin(), args.end());
    tavtest::RunOptions o;
    o.env = {{"TAVDEV", peer.path}, {"TAVTIMEOUT", "100"}};
    return tavtest::run(argv, o);
}

// Each entry line ends with thirteen blanks.
std::string line(const std::string &shown) { return shown + "             \n"; }

TEST(TavflagsRequests, ListsAndChangesOnlyWhereNeeded) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<Entry> entries;
        std::string pattern;                // the listing request
        std::vector<std::string> changes;   // the attribute requests
        std::string lines;
    };
    // In the second case +r and -a ask for R set and A clear. A.TXT starts at 0x20, so both differ
    // and one request carries both, with each sign after its letters: "RO+MO-". B.TXT starts at
    // 0x01, which already fits, so it is only printed. Both lines end up showing R alone.
    const Case cases[] = {
        {"list only, *.* appended",
         {"M:\\DIR\\"},
         {{0x21, "FILE.TXT"}, {0x10, "SUB"}, {0x06, "Z"}},
         "M:\\DIR\\*.*",
         {},
         line("  R A  \tM:\\DIR\\FILE.TXT") + line("      D\tM:\\DIR\\SUB") + line("   H S \tM:\\DIR\\Z")},
        {"signs first: swapped; -a is a change; +x and + add nothing; B.TXT already right",
         {"+r", "-a", "+x", "+", "M:\\DIR\\*.TXT"},
         {{0x20, "A.TXT"}, {0x01, "B.TXT"}},
         "M:\\DIR\\*.TXT",
         {"RO+MO-,M:\\DIR\\A.TXT"},
         line("  R    \tM:\\DIR\\A.TXT") + line("  R    \tM:\\DIR\\B.TXT")},
        {"drive and colon: sent without, shown with a backslash; +rh is r",
         {"M:X*", "+rh", "-H"},
         {{0x02, "X1"}},
         "M:X*",
         {"RO+HI-,M:X1"},
         line("  R    \tM:\\X1")},
        {"empty prefix", {"*.*", "+S"}, {{0x00, "E"}}, "*.*", {"SY+,E"}, line("     S \t E")},
        {"backslash first: the prefix is empty, names begin with it",
         {"\\*.*", "+a"},
         {{0x00, "F"}},
         "\\*.*",
         {"MO+,\\F"},
         line("    A  \t F")},
        {"name in the middle: the last argument is the pattern",
         {"+r", "M:\\A", "+h"},
         {{0x00, "A"}},
         "+h",
         {"RO+,A"},
         line("  R    \t A")},
        {"both masks empty: no request",
         {"M:\\*.*", "+", "-q", "x"},
         {{0x00, "A"}},
         "M:\\*.*",
         {},
         line("       \tM:\\A")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A peer per case keeps the recorded frames apart. Command 9 gets the case's entries and
        // the other requests reaching this handler are acknowledged, so the printed flags show
        // what tavflags makes of an accepted change.
        tavpeer::ScriptedPeer peer(tavpeer::with_link(
            [&](const tavpeer::Frame &f) { return f.cmd == 9 ? listing(c.entries) : tavpeer::ack(); }));
        auto r = run_on(peer, c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(after_banner(r.out, kVersion), c.lines);
        EXPECT_EQ(texts(peer, 9), std::vector<std::string>{c.pattern});
        EXPECT_EQ(texts(peer, 13), c.changes);
    }
}

TEST(TavflagsRequests, RefusedChangeKeepsTheOldFlagsSilently) {
    tavpeer::ScriptedPeer peer(tavpeer::with_link([](const tavpeer::Frame &f) {
        if (f.cmd == 9) return listing({{0x00, "A"}, {0x00, "B"}});
        // Only the change to A is refused. Its line must then show the flags from the listing,
        // while B, asked for afterwards, shows H; the refusal leaves the exit code at 0.
        return text_of(f) == "HI+,M:\\A" ? tavpeer::err(-39) : tavpeer::ack();
    }));
    auto r = run_on(peer, {"M:\\*", "+h"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(after_banner(r.out, kVersion), line("       \tM:\\A") + line("   H   \tM:\\B"));
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(texts(peer, 13), (std::vector<std::string>{"HI+,M:\\A", "HI+,M:\\B"}));
}

TEST(TavflagsRequests, OptionWordsNeverStandWhereThePatternIsExpected) {
    tavpeer::ScriptedPeer peer(tavpeer::with_link([](const tavpeer::Frame &) { return tavpeer::err(-33); }));
    auto r = run_on(peer, {"/s", "M:\\A"});
    EXPECT_EQ(r.code, 155);
    std::string first = "Recursive setting of attributes not yet implemented\n";
    // The notice about /s comes out ahead of the banner, so it is checked and cut off before
    // after_banner looks for the version at the start.
    ASSERT_EQ(r.out.substr(0, first.size()), first);
    EXPECT_EQ(after_banner(r.out.substr(first.size()), kVersion), "");
    EXPECT_EQ(texts(peer, 9), std::vector<std::string>{"M:\\A"});
    EXPECT_NE(r.err.find("ERROR: device says"), std::string::npos) << r.err;
    // The link is closed even though the listing request failed.
    EXPECT_NE(r.err.find("Closing link"), std::string::npos) << r.err;
}

TEST(TavflagsRequests, NamesOverTheLimitAreRefusedNotCut) {
    // A pattern of 128 characters once *.* is appended: refused before linking.
    std::string dir = "M:\\" + std::string(121, 'd') + "\\";
    // The directory has 3 + 121 + 1 = 125 characters, and "*.*" makes it 128. The port does not
    // exist, so a run that went on to open it would fail as well.
    tavtest::RunOptions no_port;
    no_port.env = {{"TAVDEV", "/nonexistent/tty"}};
    auto r = tavtest::run({tavtest::bin("tavflags"), dir, "+r"}, no_port);
    EXPECT_EQ(r.code, 3);
    // The exit code alone would not settle it, since an unusable port also gives 3; the message
    // must name the full pattern.
    EXPECT_NE(r.err.find(dir + "*.*"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Opening link"), std::string::npos) << r.err;

    // A full name of 128 characters: that entry gets no request, the others do.
    std::string prefix = "M:\\" + std::string(100, 'p');
    // With the prefix this makes 103 + 1 + 24 = 128 characters, while the entry A comes to 105 and
    // passes.
    std::string long_name(24, 'n');
    tavpeer::ScriptedPeer peer(tavpeer::with_link([&](const tavpeer::Frame &f) {
        return f.cmd == 9 ? listing({{0x00, "A"}, {0x00, long_name}}) : tavpeer::ack();
    }));
    r = run_on(peer, {prefix + "\\*", "+r"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(texts(peer, 13), std::vector<std::string>{"RO+," + prefix + "\\A"});
    EXPECT_NE(r.err.find(prefix + "\\" + long_name), std::string::npos) << r.err;
    // The refused entry is still listed, with its flags unchanged, though the run ends with 3.
    EXPECT_EQ(after_banner(r.out, kVersion),
              line("  R    \t" + prefix + "\\A") + line("       \t" + prefix + "\\" + long_name));
}

// Looks at the mode bit itself, as access() would let root write regardless. A path that stat
// cannot reach also gives false.
bool owner_may_write(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

// The three runs share one device and build on each other: the second lists what the first set,
// and the third undoes part of it.
TEST(Tavflags, ChangesReachTheDevice) {
    Device dev;
    write_file(dev.m + "/A.TXT", "x");
    write_file(dev.m + "/B.TXT", "x");
    auto r = dev.run("tavflags", {"M:\\A.TXT", "+r", "+h"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_banner(r.out, kVersion), line("  RH   \tM:\\A.TXT"));
    EXPECT_FALSE(owner_may_write(dev.m + "/A.TXT"));

    r = dev.run("tavflags", {"M:\\"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_banner(r.out, kVersion), line("  RH   \tM:\\A.TXT") + line("       \tM:\\B.TXT"));
    EXPECT_EQ(count_of(r.err, "Setting attributes"), 0u);

    // Only A.TXT lacks the wanted state.
    r = dev.run("tavflags", {"-r", "M:\\*.TXT"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_banner(r.out, kVersion), line("   H   \tM:\\A.TXT") + line("       \tM:\\B.TXT"));
    // B.TXT has no R to clear, so one change is announced for two matching files. H stays on A.TXT
    // because -r names only R.
    EXPECT_EQ(count_of(r.err, "Setting attributes"), 1u) << r.err;
    EXPECT_TRUE(owner_may_write(dev.m + "/A.TXT"));
}

TEST(Tavflags, NothingMatchingIsReportedWithAnEmptyContext) {
    Device dev;
    auto r = dev.run("tavflags", {"M:\\NONE.TXT"});
    EXPECT_EQ(r.code, 55);
    // The blank before the colon is part of the expected text: nothing stands between "ERROR" and
    // it.
    EXPECT_NE(r.err.find("ERROR : SYS0002\n"), std::string::npos) << r.err;
    EXPECT_EQ(after_banner(r.out, kVersion), "");
}

}   // namespace
