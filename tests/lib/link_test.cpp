// The link spine on the wire: frames byte for byte, reply classification,
// the link's progress and statuses, capabilities, error texts and the port lock.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "decimal.h"
#include "link.h"
#include "pda.h"
#include "peer.h"
#include "posix/check.h"
#include "syserr.h"
#include "wire_fixture.h"

using namespace tavpeer;
using wire::Reports;

namespace {

// A reference to the fixture's own list, so it shows what later calls append. Tests clear it just
// before the call whose reports they compare.
Reports &g_reports = wire::reports();

// Links without asserting, so that failed links can be examined.
struct LinkTest : wire::WireTest {
    uint32_t try_link(ScriptedPeer &peer) { return pda_machine_link(peer.path.c_str(), nullptr, 9600, 'N', 8, 1); }
};

// Appends one byte at a time, so the zero in a frame's length field is kept; a string built from a
// plain literal would end there.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

}   // namespace

TEST_F(LinkTest, FramesAreExactOnTheWire) {
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
    ASSERT_EQ(try_link(peer), 0u);
    const auto frames = peer.frames();
    ASSERT_GE(frames.size(), 2u);
    // A request without payload is eight bytes.
    const uint8_t s = frames[0].seq;
    // The number after the command is a length, low byte first. It is 1 with no payload and 5 for
    // the four payload bytes of "COM" below, so it counts the payload plus one. A link opens with
    // command 8, the reset, and then command 6.
    EXPECT_EQ(frames[0].raw, bytes({0x22, s, 0x08, 0x01, 0x00, '*', '*', '#'}));
    EXPECT_EQ(frames[1].raw, bytes({0x22, static_cast<uint8_t>(s + 1), 0x06, 0x01, 0x00, '*', '*', '#'}));

    // A counted string: length byte, text, no terminator.
    peer.clear();
    ASSERT_EQ(link_lock(), 0u);
    // Read under the lock and before the request, which uses this number up.
    const uint8_t next = link_next_sequence();
    EXPECT_EQ(link_transact(PDA_CMD_DIRMAKE, "COM", 0, false, 1, nullptr), 0u);
    link_unlock();
    EXPECT_EQ(peer.frames().at(0).raw, bytes({0x22, next, 0x0A, 0x05, 0x00, '*', '*', 0x03, 'C', 'O', 'M', '#'}));
}

TEST_F(LinkTest, SequenceRunsAcrossLinksAndWraps) {
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
    ASSERT_EQ(try_link(peer), 0u);
    ASSERT_EQ(link_lock(), 0u);
    // 260 requests are more than the 256 values of a one-byte number, so the sequence must pass
    // from 255 to 0 at least once.
    for (int i = 0; i < 260; ++i) ASSERT_EQ(link_transact(PDA_CMD_DIRMAKE, "x", 0, false, 1, nullptr), 0u);
    link_unlock();
    pda_machine_unlink();
    ASSERT_EQ(try_link(peer), 0u);
    const auto frames = peer.frames();
    // The peer is not cleared between the two links, so this also compares the last frame of the
    // first link with the first frame of the second.
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].seq, static_cast<uint8_t>(frames[i - 1].seq + 1)) << "frame " << i;
    EXPECT_GT(frames.size(), 256u);
}

TEST_F(LinkTest, RepliesAreClassified) {
    struct Case {
        const char *name;
        std::string answer;
        uint32_t status;
        bool filled;
    };
    // A cut reply stops short of what it announces: length 5 with two bytes, or 3 with "-3". These
    // time out, while a complete but senseless reply is PDA_ERR_BADREPLY. The "cut payload"
    // literal is in two pieces because "\x05ab" would be read as one escape.
    const std::vector<Case> cases = {
        {"ack with payload", ack("hello", 1), 0, true},
        {"ack with two-byte length", "", 0, true},   // replaced below
        {"nak", nak(), PDA_ERR_NAK, false},
        {"err", err(-33), static_cast<uint32_t>(-33), false},
        {"err with blanks", "ERR" + counted("\t -42x"), static_cast<uint32_t>(-42), false},
        {"err without number", "ERR" + counted("oops"), PDA_ERR_BADREPLY, false},
        {"unknown code", "XYZ" + std::string(5, 'a'), PDA_ERR_BADREPLY, false},
        {"silence", "", PDA_ERR_TIMEOUT, false},
        {"cut code", "AC", PDA_ERR_TIMEOUT, false},
        {"cut length", "ACK", PDA_ERR_TIMEOUT, false},
        {"cut payload",
         "ACK\x05"
         "ab",
         PDA_ERR_TIMEOUT, false},
        {"cut error text", "ERR\x03-3", PDA_ERR_TIMEOUT, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool wide = std::string(c.name) == "ack with two-byte length";
        // 300 bytes do not fit a one-byte length (255 at most), so the two-byte form is really
        // needed.
        const std::string payload(300, 'z');
        ScriptedPeer peer(with_link([&](const Frame &) { return wide ? ack(payload, 2) : c.answer; }));
        ASSERT_EQ(try_link(peer), 0u);
        // A marker: a failed exchange must leave the caller's string as it was.
        std::string reply = "untouched";
        ASSERT_EQ(link_lock(), 0u);
        // The fifth argument is the size of the reply's length field, two bytes for a file read
        // and one otherwise. It has to agree with the width the peer answers in.
        EXPECT_EQ(link_transact(wide ? PDA_CMD_FILEREAD : PDA_CMD_GETDATA, "x", 0, true, wide ? 2 : 1, &reply),
                  c.status);
        link_unlock();
        if (c.filled) EXPECT_EQ(reply, wide ? payload : "hello");
        else EXPECT_EQ(reply, "untouched");
        // The next round links again, and a process that still holds a port is refused a second
        // link.
        pda_machine_unlink();
    }
}

TEST_F(LinkTest, TooLongCountedStringIsRefusedUnsent) {
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
    ASSERT_EQ(try_link(peer), 0u);
    peer.clear();
    ASSERT_EQ(link_lock(), 0u);
    const uint8_t seq = link_next_sequence();
    // A counted string has a one-byte length, so 255 characters is the longest that can be sent.
    EXPECT_EQ(link_transact(PDA_CMD_DIRMAKE, std::string(256, 'a').c_str(), 0, false, 1, nullptr), tav::kStatusTooLong);
    EXPECT_EQ(link_transact(PDA_CMD_DIRMAKE, std::string(255, 'a').c_str(), 0, false, 1, nullptr), 0u);
    link_unlock();
    ASSERT_EQ(peer.frames().size(), 1u);
    // The refused request took no sequence number: the 255-character one carries the number read
    // before both.
    EXPECT_EQ(peer.frames()[0].seq, seq);
}

TEST_F(LinkTest, SuccessfulLinkReportsAndNegotiatesSpeed) {
    struct Case {
        const char *maxbps;
        int32_t device_bps;
        int32_t chosen;
        bool set_speed;
    };
    // The chosen rate is the lower of the device's and TAVMAXBPS; unset, "0" and "abc" set no
    // limit. So 115200 with a limit of 19200 gives 19200. In these rows the speed command is sent
    // when the result is above the 9600 the link starts at: 9600 and 4800 send none.
    const std::vector<Case> cases = {
        {nullptr, 115200, 115200, true}, {"0", 115200, 115200, true},      {"abc", 115200, 115200, true},
        {"19200", 115200, 19200, true},  {"115200", 115200, 115200, true}, {"500000", 115200, 115200, true},
        {nullptr, 9600, 9600, false},    {"4800", 9600, 4800, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("TAVMAXBPS=") + (c.maxbps ? c.maxbps : "(unset)") + " device " +
                     std::to_string(c.device_bps));
        if (c.maxbps) setenv("TAVMAXBPS", c.maxbps, 1);
        else unsetenv("TAVMAXBPS");
        ScriptedPeer peer(with_link([](const Frame &) { return ack(); }, deviceinfo(c.device_bps)));
        g_reports.clear();
        ASSERT_EQ(try_link(peer), 0u);
        EXPECT_EQ(pda_machine_linked(), 1u);
        EXPECT_EQ(g_reports, (Reports{{PDA_PG_LINK, 0}, {PDA_PG_SPEED, c.chosen}, {PDA_PG_DONE, PDA_PG_LINK}}));
        std::vector<Frame> speed;
        for (const auto &f : peer.frames())
            if (f.cmd == PDA_CMD_SETSPEED) speed.push_back(f);
        if (c.set_speed) {
            ASSERT_EQ(speed.size(), 1u);
            // The rate travels as decimal text in a counted string: 19200 is a length byte of 5
            // and five digits.
            EXPECT_EQ(speed[0].payload, counted(std::to_string(c.chosen)));
        } else {
            EXPECT_TRUE(speed.empty());
        }
        g_reports.clear();
        pda_machine_unlink();
        EXPECT_EQ(pda_machine_linked(), 0u);
        EXPECT_EQ(g_reports, (Reports{{PDA_PG_UNLINK, 0}, {PDA_PG_DONE, PDA_PG_UNLINK}}));
        // Unlinking tells the device too: the close command is the last thing it receives.
        EXPECT_EQ(peer.commands().back(), PDA_CMD_LINKCLOSE);
    }
}

TEST_F(LinkTest, LinkOverPseudoTerminalWritesNoSetupMessage) {
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
    ::testing::internal::CaptureStderr();
    // The status is kept and checked after the capture has ended, so a failed check cannot return
    // with stderr still captured.
    const uint32_t status = try_link(peer);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(err, "");
}

TEST_F(LinkTest, FailedLinksReportAndFreeThePort) {
    struct Case {
        const char *name;
        tavpeer::Responder respond;
        uint32_t status;
    };
    // An empty answer means silence. The other rows spoil one command, 8 or 6, and let device()
    // answer the rest, so the failure is pinned to that step.
    const std::vector<Case> cases = {
        {"silent device", [](const Frame &) { return std::string(); }, PDA_ERR_TIMEOUT},
        {"reset refused", [](const Frame &f) { return f.cmd == 8 ? nak() : device(f); }, PDA_ERR_NAK},
        {"open refused", [](const Frame &f) { return f.cmd == 6 ? err(-5) : device(f); }, static_cast<uint32_t>(-5)},
        {"open reply too short",
         [](const Frame &f) { return f.cmd == 6 ? ack(deviceinfo().substr(0, 16), 1) : device(f); }, PDA_ERR_BADREPLY},
        {"open reply texts cut",
         [](const Frame &f) { return f.cmd == 6 ? ack(deviceinfo().substr(0, 20), 1) : device(f); }, PDA_ERR_BADREPLY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.respond);
        g_reports.clear();
        EXPECT_EQ(try_link(peer), c.status);
        // A failed link closes its report with PDA_PG_FAILED instead of PDA_PG_DONE, and no speed
        // is reported.
        EXPECT_EQ(g_reports, (Reports{{PDA_PG_LINK, 0}, {PDA_PG_FAILED, PDA_PG_LINK}}));
        EXPECT_EQ(pda_machine_linked(), 0u);
        // The port is free again for a device that answers.
        ScriptedPeer good(with_link([](const Frame &) { return ack(); }));
        EXPECT_EQ(try_link(good), 0u);
        pda_machine_unlink();
    }
}

TEST_F(LinkTest, PortThatCannotBeOpened) {
    struct Case {
        std::string port;
        uint32_t status;
    };
    // The length limit is tested from both sides: 5 + 64 characters pass the check and fail as not
    // found, 5 + 65 are refused by length. That errno comes back as 0xF000 plus its value.
    const std::vector<Case> cases = {
        {"/nonexistent/tty", 2},
        {"/dev/" + std::string(64, 'x'), 2},                       // 69 characters: accepted, then not found
        {"/dev/" + std::string(65, 'x'), 0xF000 + ENAMETOOLONG},   // 70: refused
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        g_reports.clear();
        EXPECT_EQ(pda_machine_link(c.port.c_str(), nullptr, 9600, 'N', 8, 1), c.status);
        // A port that cannot be opened fails before the first progress report, unlike a device
        // that does not answer.
        EXPECT_TRUE(g_reports.empty());
        EXPECT_EQ(pda_machine_linked(), 0u);
    }
}

TEST_F(LinkTest, RequestsWithoutAPortFailCleanly) {
    char text[256] = "untouched";
    // The text for -33 has to come from the device, so with no link the call fails and leaves the
    // buffer alone.
    EXPECT_NE(pda_machine_get_error(-33, text), 0u);
    EXPECT_STREQ(text, "untouched");
    g_reports.clear();
    pda_machine_unlink();
    // Unlinking with no link still reports a start and an end.
    EXPECT_EQ(g_reports, (Reports{{PDA_PG_UNLINK, 0}, {PDA_PG_DONE, PDA_PG_UNLINK}}));
}

TEST_F(LinkTest, ErrorTexts) {
    struct Case {
        int32_t number;
        const char *text;
    };
    for (const Case &c : std::vector<Case>{
             {static_cast<int32_t>(PDA_ERR_NAK), "remote denied knowing sent command"},
             {static_cast<int32_t>(PDA_ERR_TIMEOUT), "Time-out; remote did not respond"},
             {static_cast<int32_t>(PDA_ERR_BADREPLY), "the device sent a reply this library does not know"},
             {static_cast<int32_t>(PDA_ERR_PORTBUSY), "port is in use by another program"},
             {static_cast<int32_t>(PDA_ERR_BUFFER), "Unknown error"},
             {2, "Unknown error"},
             {0, "Unknown error"}}) {
        char text[256] = "";
        EXPECT_EQ(pda_machine_get_error(c.number, text), 0u);
        EXPECT_STREQ(text, c.text);
    }
    // Command 5 asks the device for an error text. The fixed texts above needed no link at all.
    ScriptedPeer peer([](const Frame &f) { return f.cmd == 5 ? ack("File not found", 1) : device(f); });
    ASSERT_EQ(try_link(peer), 0u);
    peer.clear();
    g_reports.clear();
    char text[256] = "";
    EXPECT_EQ(pda_machine_get_error(-33, text), 0u);
    EXPECT_STREQ(text, "File not found");
    // The number is sent as decimal text, sign included: a length byte of 3, then "-33".
    EXPECT_EQ(peer.frames().at(0).payload, counted("-33"));
    EXPECT_EQ(g_reports, (Reports{{PDA_PG_ERRORTEXT, 0}, {PDA_PG_DONE, PDA_PG_ERRORTEXT}}));
}

TEST_F(LinkTest, Capabilities) {
    // "version 0.30" is 12 characters and needs 13 bytes with its terminator, so this buffer is
    // one short and must be refused.
    char small[12];
    char version[13];
    EXPECT_EQ(pda_query_capability(0, small, 12), PDA_ERR_BUFFER);
    EXPECT_EQ(pda_query_capability(0, version, 13), 0u);
    EXPECT_STREQ(version, "version 0.30");
    EXPECT_EQ(pda_query_capability(10, version, 13), PDA_ERR_CAPABILITY);
    EXPECT_EQ(pda_query_capability(3, version, -1), PDA_ERR_BUFFER);

    ScriptedPeer peer(
        with_link([](const Frame &) { return ack(); }, deviceinfo(57600, 4196, 437, 0xFE, "Hand", "held")));
    ASSERT_EQ(try_link(peer), 0u);
    int32_t bps = 0;
    uint16_t frame = 0, v1 = 0;
    uint32_t cp = 0;
    // Starts at 0xAA so that a call that wrote nothing would show. The peer sends 0xFE, whose low
    // two bits are 2.
    uint8_t unit = 0xAA, v5 = 0;
    char text[16];
    EXPECT_EQ(pda_query_capability(3, &bps, 4), 0u);
    EXPECT_EQ(bps, 57600);
    EXPECT_EQ(pda_query_capability(4, &frame, 2), 0u);
    EXPECT_EQ(frame, 4196);
    EXPECT_EQ(pda_query_capability(4, &frame, 1), PDA_ERR_BUFFER);
    EXPECT_EQ(pda_query_capability(1, &v1, 2), 0u);
    EXPECT_EQ(v1, 0x0102);
    EXPECT_EQ(pda_query_capability(5, &v5, 1), 0u);
    EXPECT_EQ(v5, 5);
    EXPECT_EQ(pda_query_capability(6, &cp, 4), 0u);
    EXPECT_EQ(cp, 437u);
    EXPECT_EQ(pda_query_capability(9, &unit, 1), 0u);
    EXPECT_EQ(unit, 2);   // low two bits only
    // Four letters need five bytes with the terminator; a size of 4 is refused, not cut to fit.
    EXPECT_EQ(pda_query_capability(7, text, 4), PDA_ERR_BUFFER);
    EXPECT_EQ(pda_query_capability(7, text, 5), 0u);
    EXPECT_STREQ(text, "Hand");
    EXPECT_EQ(pda_query_capability(8, text, 5), 0u);
    EXPECT_STREQ(text, "Hand");
}

TEST_F(LinkTest, SecondProcessFindsThePortBusyUntilTheHolderDies) {
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child inherits the test's progress callback and drops it before linking.
        pda_set_progressfn(nullptr);
        const char ok = pda_machine_link(peer.path.c_str(), nullptr, 9600, 'N', 8, 1) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        // Holds the port until the parent kills the child. _exit then keeps a child that wakes
        // from running on into the test framework.
        pause();
        _exit(0);
    }
    char ok = 0;
    // Blocks until the child has linked or failed, so the attempt below cannot come too early.
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    g_reports.clear();
    EXPECT_EQ(try_link(peer), PDA_ERR_PORTBUSY);
    EXPECT_TRUE(g_reports.empty());

    // SIGKILL lets no clean-up code run, so the port must come free through the end of the process
    // itself. waitpid makes sure that has happened before the next attempt.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(try_link(peer), 0u);
    // The process itself holds the port now: a second link is refused too.
    EXPECT_EQ(try_link(peer), PDA_ERR_PORTBUSY);
    close(ready[0]);
    close(ready[1]);
}

// A library never calls exit: a failed check aborts, as an assertion does.
TEST(LinkCheck, FailedInternalCheckAborts) {
    // Runs in a child process, which must die by SIGABRT. The text is a pattern searched for in
    // its stderr.
    EXPECT_EXIT(lib_check_failed("rc==0", 42), ::testing::KilledBySignal(SIGABRT),
                "Assertion failed: rc==0, file link, line 42");
}

TEST(LinkParse, DecimalTexts) {
    struct Case {
        const char *text;
        int32_t value;
    };
    // Leading blanks and one sign are accepted and reading stops at the first character that is no
    // digit, so " 1 2" is 1. Text without digits gives 0, and values beyond 32 bits stop at the
    // nearest limit instead of wrapping.
    for (const Case &c : std::vector<Case>{{"9600", 9600},
                                           {"  \t-33", -33},
                                           {"+12x", 12},
                                           {"", 0},
                                           {"abc", 0},
                                           {" 1 2", 1},
                                           {"99999999999", INT32_MAX},
                                           {"-99999999999", INT32_MIN}}) {
        EXPECT_EQ(tav::parse_decimal(c.text), c.value) << c.text;
    }
}

TEST_F(LinkTest, TraceGoesToTheFileNamedByTavtrace) {
    // An array, not a pointer to a literal, because mkstemp writes the chosen name over the X's.
    char name[] = "/tmp/tavtrace.XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // Set before the link is made, so that its exchanges are in the trace.
    setenv("TAVTRACE", name, 1);
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
    ASSERT_EQ(try_link(peer), 0u);
    // A cancel request leaves its own lines in the trace, which the last two checks look for.
    pda_request_cancel();
    unsetenv("TAVTRACE");
    FILE *f = fopen(name, "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    fclose(f);
    unlink(name);
    EXPECT_NE(text.find("link_transact:"), std::string::npos);
    EXPECT_NE(text.find("transact return: 0"), std::string::npos);
    EXPECT_NE(text.find("link_cancel:"), std::string::npos);
    EXPECT_NE(text.find(" \nLink cancel req.\n\n"), std::string::npos);
}

TEST_F(LinkTest, StartRateFromTavbps) {
    struct Case {
        const char *bps;
        const char *message;
    };
    // Of these values just -5 draws a message. Zero, empty text, a word and the odd rate 12345
    // pass in silence.
    for (const Case &c : std::vector<Case>{
             {"0", ""}, {"", ""}, {"fast", ""}, {"19200", ""}, {"12345", ""}, {"-5", "\nBitrate error"}}) {
        SCOPED_TRACE(std::string("TAVBPS=") + c.bps);
        setenv("TAVBPS", c.bps, 1);
        ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
        ::testing::internal::CaptureStderr();
        const uint32_t status = try_link(peer);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        // A refused rate leaves the line as it was and the link goes on.
        EXPECT_EQ(status, 0u);
        pda_machine_unlink();
    }
    unsetenv("TAVBPS");
}

TEST_F(LinkTest, DeviceLockedByAnotherProgramIsASharingViolation) {
    ScriptedPeer peer(with_link([](const Frame &) { return ack(); }));
    const int other = open(peer.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // flock locks belong to the open file, not the process, so this second descriptor stands in
    // for another program.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // A lock held from outside gives 32, not the PDA_ERR_PORTBUSY seen when another link holds the
    // port.
    EXPECT_EQ(try_link(peer), 32u);
    // Closing the sole descriptor drops the lock, so the same port can be linked next.
    close(other);
    EXPECT_EQ(try_link(peer), 0u);
}
