// The line set-up's request for low latency from the serial driver: refused
// without harm where the driver has no such setting, skipped on request,
// traced either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <string>
#include <unistd.h>

#include "pda.h"
#include "peer.h"
#include "posix/line.h"
#include "wire_fixture.h"

using namespace tavpeer;

namespace {

// Links over a pseudo-terminal with TAVLOWLATENCY unset, "1", "" and "0",
// all into one trace (the trace file stays open for the process's life).
struct LowLatencyTest : wire::WireTest {};

TEST_F(LowLatencyTest, RefusedByAPseudoTerminalOrLeftAloneOnRequest) {
    char name[] = "/tmp/tavtrace.XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("TAVTRACE", name, 1);
    for (const char *setting : {static_cast<const char *>(nullptr), "1", "", "0"}) {
        SCOPED_TRACE(setting ? setting : "(unset)");
        if (setting) setenv("TAVLOWLATENCY", setting, 1);
        else unsetenv("TAVLOWLATENCY");
        ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(pda_machine_link(peer.path.c_str(), nullptr, 9600, 'N', 8, 1), 0u);
        pda_machine_unlink();
        // Nothing about it reaches the user, and the link goes on.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    unsetenv("TAVLOWLATENCY");
    unsetenv("TAVTRACE");
    std::string text;
    if (FILE *f = fopen(name, "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, f)) text.append(buf, n);
        fclose(f);
    }
    unlink(name);
    std::string said;
    for (size_t at = text.find("low latency "); at != std::string::npos; at = text.find("low latency ", at + 1))
        said += text.substr(at, text.find('\n', at) - at) + ";";
    EXPECT_EQ(said, "low latency refused;low latency refused;low latency refused;low latency left alone;");
}

TEST(LowLatency, LinesWithoutTheSettingAreLeftAsTheyAre) {
    unsetenv("TAVLOWLATENCY");
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (int fd : {slave, fds[0]}) {
        EXPECT_STREQ(line_ask_low_latency(fd), "refused");
        line_restore_latency(fd);   // nothing was changed, nothing to put back
    }
    for (int fd : {master, slave, fds[0], fds[1]}) close(fd);
}

}   // namespace
