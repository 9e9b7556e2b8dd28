/*
 * Checks how a tool starts: time zone, break handling, banner, and the scan of options and
 * arguments by tool_begin. The first tests call the start-up pieces one at a time. The
 * table-driven part turns a BeginCase into a tool_program, an argv and two environment variables,
 * while record_option logs in g_seen the letters that reach the program. All of this works on
 * process-wide state (environment, signal handlers, tool globals), so the tests set what they
 * depend on and reset it afterwards.
 */
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "tool.h"

namespace {

// timezone counts seconds west of UTC, so CET-1 is -3600 and EST5 is 18000; summer time does not
// enter into it. With TZ unset the C library would use the machine's own zone, so the 0 expected
// there has to come from the tool.
TEST(Start, TimeZoneFromTzOrUtc) {
    struct Row {
        const char *tz;
        long seconds_west;
    };
    // Each row's zone differs from the one before, so every row shows a change.
    const Row rows[] = {{"CET-1CEST", -3600}, {nullptr, 0}, {"EST5EDT", 5 * 3600}, {"", 0}};
    for (const Row &row : rows) {
        if (row.tz != nullptr) setenv("TZ", row.tz, 1);
        else unsetenv("TZ");
        start_with({"p"});
        EXPECT_EQ(timezone, row.seconds_west) << (row.tz ? row.tz : "(unset)");
    }
    // timezone keeps its value until the next tzset, so changing the variable alone would not
    // reset it.
    setenv("TZ", "UTC0", 1);
    tzset();
}

TEST(Start, BreakSetsTheFlagAndTheRunGoesOn) {
    start_with({"p"});
    // SIGINT comes twice to show that the handler outlives a delivery; with a one-shot handler the
    // second would kill the test process.
    for (int sig : {SIGINT, SIGQUIT, SIGINT}) {
        tool_cancelled = 0;
        // raise returns after the handler has run, so the flag can be checked at once.
        raise(sig);
        EXPECT_EQ(tool_cancelled, 1) << sig;
        struct sigaction now {};
        // A null new action makes this a pure query.
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, &tool_on_break);
        EXPECT_TRUE(now.sa_flags & SA_RESTART);
    }
    tool_cancelled = 0;
}

TEST(Start, NoProgramNameEndsWith255) {
    // The call runs in a child process, so its exit does not end the test run. The empty pattern
    // accepts whatever is on stderr.
    EXPECT_EXIT(tool_start(test_program(), 0, nullptr), testing::ExitedWithCode(255), "");
}

TEST(Start, BannerUnlessSuppressed) {
    start_with({"p"});
    tool_no_banner = 0;
    EXPECT_EQ(capture(tool_banner).out, "TAVTEST v0.30 build 1. Copyright (C) 2026 the tavwire developers\n");
    tool_no_banner = 1;
    EXPECT_EQ(capture(tool_banner).out, "");
    tool_no_banner = 0;
}

}   // namespace

namespace {

// The letters a declared program's own options saw, with their arguments.
std::string g_seen;

// A result other than 0 stops the scan and becomes the exit code: "/x /a" logs just x and ends
// with 7. An argument is logged after '=', so "/b arg" adds "b=arg".
int record_option(int letter) {
    g_seen += static_cast<char>(letter);
    if (tool_optarg != nullptr) g_seen += std::string("=") + tool_optarg;
    return letter == 'x' ? 7 : 0;   // x ends the run with its own code
}

struct BeginCase {
    const char *name;
    std::vector<std::string> words;
    const char *tavopt, *extra;   // TAVOPT and the program's own variable; nullptr: unset
    // Inclusive bounds on the number of plain arguments; kToolAnyCount as the upper one means no
    // limit.
    int min_args, max_args;
    const char *switches;
    int code;                         // kToolGoOn, or the exit code
    const char *seen;                 // the program's own letters
    std::vector<std::string> plain;   // the plain arguments, when the run goes on
    const char *out, *err;
};

// GoogleTest finds this by argument type and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const BeginCase &c, std::ostream *os) { *os << c.name; }

constexpr const char *kBanner = "TAVBEGIN 1. Copyright (C) 2026 the tavwire developers\n";

class Begin : public testing::TestWithParam<BeginCase> {};

TEST_P(Begin, ScansCountsAndEndsAsDeclared) {
    const BeginCase &c = GetParam();
    if (c.tavopt) setenv("TAVOPT", c.tavopt, 1);
    else unsetenv("TAVOPT");
    if (c.extra) setenv("TAVTEST_EXTRA", c.extra, 1);
    else unsetenv("TAVTEST_EXTRA");
    const tool_program program = {
        .version = "TAVBEGIN 1",
        .help = "Usage: tavbegin",
        .options = "/ab:x!:",
        .min_args = c.min_args,
        .max_args = c.max_args,
        .usage = "wrong count\n",
        .option = record_option,
        .switches = c.switches,
        .env = "TAVTEST_EXTRA",
    };
    std::vector<char *> argv;
    // A writable copy, since argv needs char * and the parameter is const. It must outlive the
    // checks below, as tool_argv may still point into it.
    std::deque<std::string> words(c.words.begin(), c.words.end());
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    g_seen.clear();
    tool_no_banner = 0;
    int code = 0;
    const Captured got = capture([&] { code = tool_begin(program, static_cast<int>(words.size()), argv.data()); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(g_seen, c.seen);
    // When the run ends early the plain arguments are not examined, so those rows leave the list
    // empty.
    if (c.code == kToolGoOn) {
        EXPECT_EQ(std::vector<std::string>(tool_argv + tool_optind, tool_argv + tool_argc), c.plain);
    }
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    // The checks above are all EXPECT, which do not return, so this clean-up also runs after a
    // failure.
    unsetenv("TAVOPT");
    unsetenv("TAVTEST_EXTRA");
    tool_no_banner = 0;
}

// Output shows the order of steps: a wrong count is reported after the banner, a rejected option
// without one. In the row with both variables, "/be", "/bt" and "/a" are scanned in that order and
// log "b=eb=ta".
const BeginCase kBeginCases[] = {
    {"count within bounds", {"p", "-a", "one"}, nullptr, nullptr, 1, 1, "/-", kToolGoOn, "a", {"one"}, kBanner, ""},
    {"too few after the banner", {"p", "-a"}, nullptr, nullptr, 1, 1, "/-", 5, "a", {}, kBanner, "wrong count\n"},
    {"too many", {"p", "one", "two"}, nullptr, nullptr, 1, 1, "/-", 5, "", {}, kBanner, "wrong count\n"},
    {"no upper bound",
     {"p", "1", "2", "3"},
     nullptr,
     nullptr,
     1,
     kToolAnyCount,
     "/-",
     kToolGoOn,
     "",
     {"1", "2", "3"},
     kBanner,
     ""},
    {"an option's argument does not count, a plain word of TAVOPT does",
     {"p", "/b", "arg"},
     "one",
     nullptr,
     0,
     0,
     "/-",
     5,
     "b=arg",
     {},
     kBanner,
     "wrong count\n"},
    {"rejected option: 1, no banner",
     {"p", "/q", "one"},
     nullptr,
     nullptr,
     1,
     1,
     "/-",
     1,
     "",
     {},
     "",
     "p: invalid option `/q'\n"},
    {"the program ends the scan", {"p", "/x", "/a", "one"}, nullptr, nullptr, 1, 1, "/-", 7, "x", {}, "", ""},
    {"common option: no banner", {"p", "/!V", "one"}, nullptr, nullptr, 1, 1, "/-", kToolGoOn, "", {"one"}, "", ""},
    {"the program's variable before TAVOPT, both before the line",
     {"p", "/a", "one"},
     "/bt",
     "/be",
     1,
     1,
     "/-",
     kToolGoOn,
     "b=eb=ta",
     {"one"},
     kBanner,
     ""},
    {"own switches: '-' opens nothing",
     {"p", "-a", "/a"},
     nullptr,
     nullptr,
     1,
     1,
     "/",
     kToolGoOn,
     "a",
     {"-a"},
     kBanner,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Begin, testing::ValuesIn(kBeginCases));

}   // namespace
