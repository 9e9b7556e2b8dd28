#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "tool.h"

namespace {

TEST(Start, TimeZoneFromTzOrUtc) {
    struct Row { const char *tz; long seconds_west; };
    // Each row's zone differs from the one before, so every row shows a change.
    const Row rows[] = {{"CET-1CEST", -3600}, {nullptr, 0}, {"EST5EDT", 5 * 3600}, {"", 0}};
    for (const Row &row : rows) {
        if (row.tz != nullptr) setenv("TZ", row.tz, 1);
        else unsetenv("TZ");
        start_with({"p"});
        EXPECT_EQ(timezone, row.seconds_west) << (row.tz ? row.tz : "(unset)");
    }
    setenv("TZ", "UTC0", 1);
    tzset();
}

TEST(Start, BreakSetsTheFlagAndTheRunGoesOn) {
    start_with({"p"});
    for (int sig : {SIGINT, SIGQUIT, SIGINT}) {
        tool_cancelled = 0;
        raise(sig);
        EXPECT_EQ(tool_cancelled, 1) << sig;
        struct sigaction now {};
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, &tool_on_break);
        EXPECT_TRUE(now.sa_flags & SA_RESTART);
    }
    tool_cancelled = 0;
}

TEST(Start, NoProgramNameEndsWith255) {
    EXPECT_EXIT(tool_start(0, nullptr), testing::ExitedWithCode(255), "");
}

TEST(Start, BannerUnlessSuppressed) {
    tool_no_banner = 0;
    EXPECT_EQ(capture(tool_banner).out, "TAVTEST v0.30 build 1. Copyright (C) 2026 the tavwire developers\n");
    tool_no_banner = 1;
    EXPECT_EQ(capture(tool_banner).out, "");
    tool_no_banner = 0;
}

} // namespace
