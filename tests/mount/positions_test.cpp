// Answers out of step aimed at each request of a run through the mount in
// turn: an answer just past the time-out, or one that comes twice. Whatever
// the request, a run that exits 0 has the exact result, and any other leaves
// the file that was there before whole (old or new, never cut or gone) and
// the file beside it untouched: nothing is erased, renamed or emptied on an
// answer that may have been another request's.
//
// By default each position gets one kind, the kinds taking turns; with
// TAV_MATRIX=full every kind meets every position.
#include <map>

#include "mounted.h"

namespace {

using namespace mounttest;

const std::vector<std::string> kKinds = {"late:700", "dup:5", "dup:80"};

const std::string kOld = big_content(7000, 1), kNew = big_content(10000, 2), kBeside = big_content(3000, 3);

struct Scenario {
    const char *name;
    const char *script;   // run in the PC folder; in.bin holds kNew
    std::string after;    // EXIST.TXT after a run that exits 0; empty: gone
};

const Scenario kScenarios[] = {
    {"cp over a file", "cp in.bin mnt/M/EXIST.TXT", kNew},
    {"a copy renamed over a file", "cp in.bin mnt/M/COPY.TMP && mv mnt/M/COPY.TMP mnt/M/EXIST.TXT", kNew},
    {"an append checked at close",
     "python3 -c \"f = open('mnt/M/EXIST.TXT', 'ab'); f.write(open('in.bin', 'rb').read()); f.close()\"", kOld + kNew},
    {"rm of a file", "rm mnt/M/EXIST.TXT", ""},
};

struct Outcome {
    int code;
    std::string err;
    std::map<std::string, std::string> device;   // M's files
};

// A clean run also gives the requests of the mount's start (`before`, not
// aimed at: a start that fails is reported as such) and of the run.
Outcome run(const Scenario &s, const std::vector<std::string> &server, std::vector<int> *before = nullptr,
            std::vector<int> *during = nullptr) {
    // The mount's time-out is 500 ms: a late answer comes just after it.
    Mounted m({server, {{"TAVTIMEOUT", "50"}}});
    write_file(m.dev.m + "/EXIST.TXT", kOld);
    write_file(m.dev.m + "/BESIDE.TXT", kBeside);
    write_file(m.pc.path + "/in.bin", kNew);
    if (before) *before = m.requests();
    m.start_counting();
    auto r = m.sh(s.script, 120);
    Outcome out{r.code, r.err, {}};
    for (const char *name : {"EXIST.TXT", "BESIDE.TXT", "COPY.TMP"})
        if (exists(m.dev.m + "/" + name)) out.device[name] = read_file(m.dev.m + "/" + name);
    if (during) *during = m.requests();
    return out;
}

class MountPositions : public ::testing::TestWithParam<int> {};

TEST_P(MountPositions, EveryAnswerOutOfStepEndsRightOrWhole) {
    REQUIRE_FUSE();
    const Scenario &s = kScenarios[GetParam()];
    std::vector<int> start, codes;
    const Outcome clean = run(s, {}, &start, &codes);
    ASSERT_EQ(clean.code, 0) << clean.err;
    const bool full = std::getenv("TAV_MATRIX") && std::string(std::getenv("TAV_MATRIX")) == "full";
    std::map<int, int> seen;
    for (int cmd : start) seen[cmd]++;
    size_t turn = 0;
    for (int cmd : codes) {
        const int nth = seen[cmd]++;
        for (size_t k = 0; k < kKinds.size(); ++k) {
            if (!full && k != turn % kKinds.size()) continue;
            const std::string fault =
                std::to_string(cmd) + "=" + kKinds[k] + ",after=" + std::to_string(nth) + ",count=1";
            SCOPED_TRACE(std::string(s.name) + ", " + fault);
            const Outcome o = run(s, {"--fault", fault});
            EXPECT_EQ(o.device.count("BESIDE.TXT") ? o.device.at("BESIDE.TXT") : "", kBeside);
            const auto exist = o.device.find("EXIST.TXT");
            if (o.code == 0) {
                if (s.after.empty()) EXPECT_EQ(exist, o.device.end()) << "exit 0 with the file still there";
                else
                    EXPECT_TRUE(exist != o.device.end() && exist->second == s.after) << "exit 0, wrong copy\n" << o.err;
                continue;
            }
            ASSERT_NE(exist, o.device.end()) << "the file is gone after a failure\n" << o.err;
            EXPECT_TRUE(exist->second == kOld || exist->second == s.after) << "neither old nor new\n" << o.err;
        }
        ++turn;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, MountPositions, ::testing::Range(0, static_cast<int>(std::size(kScenarios))));

}   // namespace
