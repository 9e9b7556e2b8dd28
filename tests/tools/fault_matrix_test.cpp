// Each kind of fault at each request position of a run: tavput over an
// existing file and to a new one, tavget, and three files each way, with and
// without /V. A run that ends well has the exact result; any other leaves
// every file whole on both sides, old or new, and nothing on the device
// that its messages do not name. Only what no check can see without /V (a
// data byte changed, its length right) may pass unseen, and only without it.
//
// By default each position gets one kind, the kinds taking turns; with
// TAV_MATRIX=full every kind meets every position (some thousands of runs).
#include <cstdlib>
#include <map>

#include "copy_files.h"
#include "requests.h"

using namespace onedev;
using namespace copyfiles;

namespace {

using Files = std::map<std::string, std::string>;

const std::vector<std::string> kKinds = {
    "nak",    "err:-39", "err:-37",  "silent",  "badcode", "short",      "late:80", "late:700", "lost",   "flip:0",
    "flip:3", "flip:9",  "flip:999", "corrupt", "flood",   "trickle:50", "dup:5",   "dup:80",   "slow:2",
};

// What no check sees without /V: a changed data byte of the right length.
bool seen_only_by_verify(const std::string &kind) { return kind == "corrupt" || kind.rfind("flip", 0) == 0; }

std::string bytes(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * seed + seed / 3) % 251);
    return s;
}

struct Scenario {
    const char *name;
    Files device, pc;
    std::vector<std::string> args;   // program first
    Files device_after, pc_after;
};

std::vector<Scenario> scenarios() {
    const std::string a = bytes(9000, 5), g = bytes(9000, 7);
    const Files three = {{"A.BIN", bytes(5000, 13)}, {"B.BIN", bytes(6000, 17)}, {"C.BIN", bytes(100, 19)}};
    return {
        {"put_over",
         {{"A.BIN", bytes(5000, 3)}},
         {{"NEW.BIN", a}},
         {"tavput", "NEW.BIN", "M:\\A.BIN"},
         {{"A.BIN", a}},
         {{"NEW.BIN", a}}},
        {"put_new", {}, {{"NEW.BIN", a}}, {"tavput", "NEW.BIN", "M:\\A.BIN"}, {{"A.BIN", a}}, {{"NEW.BIN", a}}},
        {"get",
         {{"A.BIN", g}},
         {{"got.bin", "old"}},
         {"tavget", "M:\\A.BIN", "got.bin"},
         {{"A.BIN", g}},
         {{"got.bin", g}}},
        {"put3", {{"B.BIN", bytes(3000, 11)}}, three, {"tavput", "A.BIN", "B.BIN", "C.BIN", "M:\\"}, three, three},
        {"get3",
         three,
         {{"out/B.BIN", "oldb"}},
         {"tavget", "M:\\*.BIN", "out/"},
         three,
         {{"out/A.BIN", three.at("A.BIN")}, {"out/B.BIN", three.at("B.BIN")}, {"out/C.BIN", three.at("C.BIN")}}},
    };
}

Files read_tree(const std::string &dir, const std::string &prefix = "") {
    Files files;
    for (const std::string &name : entries(dir)) {
        const std::string path = dir + "/" + name;
        if (is_dir(path)) {
            Files inner = read_tree(path, prefix + name + "/");
            files.insert(inner.begin(), inner.end());
        } else {
            files[prefix + name] = read_file(path);
        }
    }
    return files;
}

void plant(const std::string &dir, const Files &files) {
    for (const auto &[name, text] : files) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) mkdir((dir + "/" + name.substr(0, slash)).c_str(), 0755);
        write_file(dir + "/" + name, text);
    }
}

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Files device_keys(const Files &files) {
    Files out;
    for (const auto &[name, text] : files) out[upper(name)] = text;
    return out;
}

struct Run {
    int code;
    std::string err;
    Files device, pc;
};

Run run_scenario(const Scenario &s, const std::vector<std::string> &server_args, bool verify,
                 const std::string &log = "") {
    Device dev(server_args, log);
    plant(dev.m, s.device);
    tavtest::TempDir pc;
    plant(pc.path, s.pc);
    std::vector<std::string> args(s.args.begin() + 1, s.args.end());
    if (verify) args.push_back("/V");
    // TAVTRACE, when set for the test, reaches the programs: a trace of each run.
    const char *trace = std::getenv("TAVTRACE");
    auto r = run_in(dev, pc.path, s.args[0], args, {{"TAVTIMEOUT", "50"}, {"TAVTRACE", trace ? trace : ""}});
    return {r.code, r.err, device_keys(read_tree(dev.m)), read_tree(pc.path)};
}

// The requests of a clean run, as (command, how many of that command came
// before it): the positions a fault can be aimed at.
std::vector<std::pair<int, int>> positions(const Scenario &s) {
    tavtest::TempDir logs;
    Run clean = run_scenario(s, {"--verbose"}, false, logs.path + "/log");
    EXPECT_EQ(clean.code, 0) << clean.err;
    std::vector<std::pair<int, int>> out;
    std::map<int, int> seen;
    for (int cmd : tavtest::logged_commands(read_file(logs.path + "/log"))) out.emplace_back(cmd, seen[cmd]++);
    return out;
}

void check(const Scenario &s, const std::string &kind, bool verify, const Run &r) {
    const Files before = device_keys(s.device), wanted = device_keys(s.device_after);
    if (r.code == 0) {
        if (!verify && seen_only_by_verify(kind)) return;
        EXPECT_TRUE(r.device == wanted) << "exit 0, device not as it should be\n" << r.err;
        EXPECT_TRUE(r.pc == s.pc_after) << "exit 0, PC not as it should be\n" << r.err;
        return;
    }
    for (const Files *side : {&before, &wanted}) {
        for (const auto &[name, text] : *side) {
            const auto got = r.device.find(name);
            const bool old_one =
                before.count(name) ? got != r.device.end() && got->second == before.at(name) : got == r.device.end();
            const bool new_one = got != r.device.end() && wanted.count(name) && got->second == wanted.at(name);
            EXPECT_TRUE(old_one || new_one) << name << " neither old nor new on the device\n" << r.err;
        }
    }
    for (const auto &[name, text] : r.device) {
        if (!before.count(name) && !wanted.count(name)) {
            EXPECT_NE(upper(r.err).find("M:\\" + name), std::string::npos) << name << " left unnamed\n" << r.err;
        }
    }
    for (const auto &[name, text] : r.pc) {
        const bool old_one = s.pc.count(name) && s.pc.at(name) == text;
        const bool new_one = s.pc_after.count(name) && s.pc_after.at(name) == text;
        EXPECT_TRUE(old_one || new_one) << name << " on the PC neither old nor new\n" << r.err;
    }
    for (const auto &[name, text] : s.pc) EXPECT_TRUE(r.pc.count(name)) << name << " gone from the PC\n" << r.err;
}

class FaultMatrix : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(FaultMatrix, EveryPositionEndsRightOrWhole) {
    const Scenario s = scenarios()[static_cast<size_t>(std::get<0>(GetParam()))];
    const bool verify = std::get<1>(GetParam());
    // TAV_MATRIX=full: every kind; TAV_MATRIX=KIND,KIND...: every position with those kinds.
    const std::string chosen = std::getenv("TAV_MATRIX") ? std::getenv("TAV_MATRIX") : "";
    const bool full = chosen == "full";
    const bool some = !chosen.empty() && !full;
    const auto places = positions(s);
    ASSERT_FALSE(places.empty());
    for (size_t i = 0; i < places.size(); ++i) {
        for (size_t k = 0; k < kKinds.size(); ++k) {
            const bool runs = full ? true
                              : some
                                  ? ("," + chosen + ",").find(std::string(",") + kKinds[k] + ",") != std::string::npos
                                  : k == (i + std::get<0>(GetParam()) * 5 + (verify ? 3 : 0)) % kKinds.size();
            if (!runs) continue;
            const auto [cmd, after] = places[i];
            const std::string fault =
                std::to_string(cmd) + "=" + kKinds[k] + ",after=" + std::to_string(after) + ",count=1";
            SCOPED_TRACE(fault);
            check(s, kKinds[k], verify, run_scenario(s, {"--fault", fault}, verify));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultMatrix, ::testing::Combine(::testing::Range(0, 5), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(scenarios()[static_cast<size_t>(std::get<0>(info.param))].name) +
                                    (std::get<1>(info.param) ? "_verify" : "");
                         });

}   // namespace
