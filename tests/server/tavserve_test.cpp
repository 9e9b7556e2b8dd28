// The emulator driven over its pseudo-terminal by a raw client of the test's
// own, so that its wire format is checked independently of the library.
#include "tavtest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>

using tavtest::Server;
using tavtest::TempDir;

namespace {

// Requests are built as a counted text wrapped by frame, sent by Client, and read back piece by
// piece as a three-byte code and what follows it. The tests start an emulator, talk to its port
// through one Client, and compare both the answers and the files under the served root. Bytes stay
// in the line until read, so each answer has to be taken in full before the next request is
// judged. The count is a single byte, so a text must stay within 255 bytes; an empty one becomes a
// lone zero byte.
std::string counted(const std::string &s) { return std::string(1, static_cast<char>(s.size())) + s; }

// The length field goes low byte first and counts the payload plus the closing "#", but not the
// header or the "**". A link reset with sequence 0 and no payload has n = 1 and goes out as 22 00
// 08 01 00 2A 2A 23. Two bytes hold n, so a payload can have at most 65534 bytes.
std::string frame(uint8_t seq, uint8_t cmd, const std::string &payload) {
    size_t n = payload.size() + 1;
    std::string f = "\x22";
    f += static_cast<char>(seq);
    f += static_cast<char>(cmd);
    f += static_cast<char>(n & 0xFF);
    f += static_cast<char>(n >> 8);
    return f + "**" + payload + "#";
}

// Reads width bytes from offset at, lowest byte first: "\x64\x04" gives 0x0464 = 1124. The step
// through unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits.
// at() throws when the string is too short, so a truncated payload fails the test.
uint32_t le(const std::string &s, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s.at(at + i))) << (8 * i);
    return v;
}

// One parsed reply. A refusal leaves payload empty and complete true, so a test has to look at
// code or error before it relies on the payload.
struct Answer {
    std::string code;   // "ACK", "NAK", "ERR", something else, or shorter on time-out
    int error = 0;
    std::string payload;
    bool complete = true;   // the payload arrived in full
};

// Owns the descriptor and closes it at the end of its life. Replies are not matched to requests by
// sequence number; they are simply read in the order they come.
struct Client {
    int fd = -1;
    uint8_t seq = 0;

    explicit Client(const std::string &port) {
        fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t;
        if (fd >= 0 && tcgetattr(fd, &t) == 0) {
            // Raw mode turns off echo, line buffering and character translation, which would
            // otherwise change binary frames and replies. CLOCAL makes the line ignore modem
            // control signals, and CREAD enables reception.
            cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    // Takes over a descriptor that is already open, here the master side of a pseudo-terminal, and
    // leaves its settings alone.
    explicit Client(int open_fd) : fd(open_fd) {}
    ~Client() {
        if (fd >= 0) close(fd);
    }

    // Sends bytes exactly as given, without touching seq, so that tests can send noise, cut frames
    // or several frames in one write. The assertion also catches a port that failed to open, as fd
    // is then -1.
    void send_raw(const std::string &bytes) const {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // Each request takes the next sequence number, which wraps from 255 to 0.
    void send(uint8_t cmd, const std::string &payload = "") { send_raw(frame(seq++, cmd, payload)); }

    // Up to n bytes, fewer when the line stays quiet for timeout_ms.
    std::string read(size_t n, int timeout_ms = 3000) const {
        // The time-out starts anew with every poll, so it limits the silence between pieces and
        // not the whole read. At most n bytes are taken, which leaves the start of a following
        // answer in the line. On a time-out, an error or a hang-up the caller gets what has
        // arrived so far.
        std::string out;
        while (out.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) break;
            char buf[4096];
            ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }

    // width is the size in bytes of the count that follows "ACK": 0 for a bare acknowledgement, 1
    // or 2 for a counted payload. It has to fit the command, or the bytes left over would be read
    // as the start of the next answer.
    Answer answer(int width, int timeout_ms = 3000) const {
        Answer a;
        a.code = read(3, timeout_ms);
        if (a.code == "ERR") {
            std::string len = read(1, timeout_ms);
            // An error carries its number as counted decimal text: "\x03-33" gives -33. A missing
            // count leaves error at 0, while text that is not a number makes stoi throw.
            a.error = len.empty() ? 0 : std::stoi(read(static_cast<unsigned char>(len[0]), timeout_ms));
        } else if (a.code == "ACK" && width) {
            std::string len = read(width, timeout_ms);
            // A count that is itself cut short marks the answer incomplete, and no payload is
            // read, since its size is unknown.
            a.complete = len.size() == static_cast<size_t>(width);
            if (a.complete) {
                size_t n = le(len, 0, width);
                a.payload = read(n, timeout_ms);
                a.complete = a.payload.size() == n;
            }
        }
        return a;
    }

    // Sends a request whose whole payload is one counted text, then waits for its answer. Requests
    // with data after the text, such as file writes, have to use send and answer themselves.
    Answer ask(uint8_t cmd, const std::string &text, int width = 0) {
        send(cmd, counted(text));
        return answer(width);
    }

    // A listing: "ACK" then records until a zero count; the records' bare names.
    Answer list(const std::string &path, std::vector<std::string> *records = nullptr) {
        send(9, counted(path));
        Answer a = answer(0);
        if (a.code != "ACK") return a;
        for (;;) {
            std::string n = read(1);
            if (n.empty()) {
                a.complete = false;
                return a;
            }
            // A zero count ends the listing. Silence instead of a count is a listing cut short,
            // which the branch above reports through complete.
            if (n[0] == 0) return a;
            std::string rec = read(static_cast<unsigned char>(n[0]));
            if (records) records->push_back(rec);
            // The name starts at offset 11: two bytes of attributes, four of size, four of time
            // and one that counts the name. Two entries give "a.txt|ab.c|", with a bar after the
            // last name too.
            a.payload += rec.substr(11) + "|";
        }
    }
};

// The request codes as they go into the third byte of a frame. Code 3 is left out, and the tests
// send it on purpose as a request the device does not know.
enum Cmd : uint8_t {
    GETDRIVES = 1,
    SETSPEED = 2,
    ERRORTEXT = 5,
    LINKOPEN = 6,
    LINKCLOSE = 7,
    LINKRESET = 8,
    LISTDIR = 9,
    DIRMAKE = 10,
    DIRREMOVE = 11,
    DRIVESTATUS = 12,
    ATTRIBUTES = 13,
    GETDATA = 14,
    TIMEDATE = 15,
    FILEOPEN = 16,
    FILECLOSE = 17,
    FILEREAD = 19,
    FILEWRITE = 20,
    FILEDELETE = 21,
    FILERENAME = 22,
    FILECOPY = 23,
};

// The temporary stream is destroyed at the end of the statement, so the content is written and the
// file closed before the function returns. An existing file is replaced.
void put_file(const std::string &path, const std::string &content) { std::ofstream(path, std::ios::binary) << content; }

// A file that cannot be opened reads as an empty string, so only a comparison with non-empty
// content also proves that the file is there.
std::string get_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat looks at the entry itself and not at a link's target, so even a link that leads nowhere
// counts as existing.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}   // namespace

TEST(TavserveLink, AnswersTheLinkRequests) {
    // Values other than the defaults, so that each can be recognised in the open-link answer
    // below.
    Server server({"--max-bps", "57600", "--max-frame", "1124", "--codepage", "437", "--size-unit", "2", "--text1",
                   "AB", "--text2", ""});
    Client c(server.port);
    c.send(LINKRESET);
    EXPECT_EQ(c.read(3), "ACK");

    c.send(LINKOPEN);
    Answer open = c.answer(1);
    ASSERT_EQ(open.code, "ACK");
    // Numbers are low byte first: 00 E1 00 00 is 57600, 64 04 is 1124 and B5 01 00 00 is 437. The
    // size unit 2 stands just before the frame limit, and the two counted texts end the answer.
    // "\x02" and "AB" are separate literals because A and B are hex digits and would otherwise be
    // read as part of the escape.
    const char expected[] =
        "\0"
        "\0\0"
        "\0\0"
        "\x00\xE1\x00\x00"
        "\0"
        "\x02"
        "\x64\x04"
        "\xB5\x01\x00\x00"
        "\x02"
        "AB"
        "\0";
    // The explicit length keeps the zero bytes, at the first of which a plain C string would end;
    // the - 1 drops the terminator the compiler adds.
    EXPECT_EQ(open.payload, std::string(expected, sizeof expected - 1));

    Answer text = c.ask(ERRORTEXT, "-33", 1);
    EXPECT_EQ(text.code, "ACK");
    EXPECT_EQ(text.payload, "File not found");
    EXPECT_EQ(c.ask(ERRORTEXT, "-12345", 1).payload, "Unknown error");
    EXPECT_EQ(c.ask(ERRORTEXT, "x", 1).error, -2);

    EXPECT_EQ(c.ask(SETSPEED, "19200").code, "ACK");
    EXPECT_EQ(c.ask(SETSPEED, "115200").error, -2);   // above what the device offers

    c.send(3);   // a code the device does not know
    EXPECT_EQ(c.read(3), "NAK");
    c.send(LINKCLOSE);
    // Asks for one byte more than expected, so that anything sent after "ACK" within 300 ms would
    // show.
    EXPECT_EQ(c.read(4, 300), "ACK");

    // A second client on the same emulator.
    Client again(server.port);
    again.send(LINKRESET);
    EXPECT_EQ(again.read(3), "ACK");
}

TEST(TavserveLink, ServesAnExistingTerminal) {
    // The test holds the master side and the emulator is given the slave. grantpt and unlockpt
    // have to come before the slave is opened.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    Server server({"--port", slave});
    EXPECT_EQ(server.port, slave);
    Client c(master);
    c.send(LINKRESET);
    EXPECT_EQ(c.read(3), "ACK");
    EXPECT_EQ(c.ask(SETSPEED, "19200").code, "ACK");
    EXPECT_EQ(c.ask(SETSPEED, "12345").error, -2);   // a rate the terminal does not have
}

TEST(TavserveLink, SkipsGarbageAndFramesCutByAPause) {
    Server server;
    Client c(server.port);
    // Noise, a frame start with a broken header, then a frame that stops.
    c.send_raw("\x01xyz\x22\x00\x08\x01\x00-*#");
    // The header announces nine more bytes, but the frame stops after "**". The explicit length of
    // 7 keeps the zero byte in the string.
    c.send_raw(std::string("\x22\x05\x08\x09\x00**", 7));
    // The pause lets the emulator give up on the cut frame. Sent at once, the eight bytes of the
    // reset frame could be taken for part of the nine still awaited.
    usleep(1300 * 1000);
    c.send(LINKRESET);
    EXPECT_EQ(c.read(3), "ACK");
    // Two frames in one write are both answered.
    c.send_raw(frame(1, LINKRESET, "") + frame(2, LINKRESET, ""));
    EXPECT_EQ(c.read(6), "ACKACK");
    // Two requests give two answers and nothing more, neither for the noise nor for the cut frame.
    EXPECT_EQ(c.read(1, 100), "");
}

TEST(TavserveLink, EndsCleanlyOnTerminationSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        tavtest::Child child = tavtest::spawn({tavtest::bin("tavserve")});
        char ch = 0;
        ASSERT_EQ(::read(child.out_fd, &ch, 1), 1);   // the port line has started
        kill(child.pid, sig);
        tavtest::RunResult r = tavtest::wait(child, 10);
        EXPECT_EQ(r.code, 0) << sig;
        // The wait above has already consumed the leading "/" of the port name, so the rest of the
        // output starts with "dev/pts/".
        EXPECT_EQ(r.out.substr(0, 8), "dev/pts/") << r.out;
    }
}

TEST(TavserveLink, HelpDocumentsErrorNumbersAndRejectsBadOptions) {
    tavtest::RunResult help = tavtest::run({tavtest::bin("tavserve"), "--help"});
    EXPECT_EQ(help.code, 0);
    for (const char *n : {"-33", "-42", "-39", "-32", "--fault", "C:M:"})
        EXPECT_NE(help.out.find(n), std::string::npos) << n;
    // The loop copies each list because the program's path is put in front of it, after which
    // bad[1] is the option. A bad option must give exit code 2 and leave standard output empty, so
    // that no port name can be read from it.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--fault", "8=maybe"},
                                         {"--size-unit", "4"},
                                         {"--bogus", "1"},
                                         {"--root", "/nonexistent/folder"}}) {
        bad.insert(bad.begin(), tavtest::bin("tavserve"));
        tavtest::RunResult r = tavtest::run(bad);
        EXPECT_EQ(r.code, 2) << bad[1];
        EXPECT_TRUE(r.out.empty()) << bad[1];
    }
}

// args start the emulator, and command is then sent once for each entry of replies. An empty entry
// stands for a request that gets no answer.
struct FaultCase {
    std::vector<std::string> args;
    uint8_t command;
    std::vector<std::string> replies;   // raw bytes of consecutive answers
};

// The open-link answer of a device with the default limits and empty texts.
const std::string kOpenReply("ACK\x13\0\0\0\0\0\0\xC2\x01\0\0\0\x64\x10\x52\x03\0\0\0\0", 23);

// With after=1,count=2 the first request is served, the next two are refused and the fourth is
// served again. Several faults for one command follow each other: once nak has used up its count
// of 1, silent takes over. A short open-link answer keeps its count of 19 but only 9 bytes of
// payload, 13 bytes in all with "ACK" and the count.
TEST(TavserveFaults, ScriptedAnswers) {
    const FaultCase cases[] = {
        {{"--fault", "8=nak"}, LINKRESET, {"NAK"}},
        {{"--fault", "8=err:-33"}, LINKRESET, {"ERR\x03-33"}},
        {{"--fault", "8=silent"}, LINKRESET, {""}},
        {{"--fault", "8=badcode"}, LINKRESET, {"BAD"}},
        {{"--fault", "8=short"}, LINKRESET, {"AC"}},
        {{"--fault", "6=short", "--text1", "", "--text2", ""},
         LINKOPEN,
         {std::string("ACK\x13\0\0\0\0\0\0\xC2\x01\0", 13)}},
        {{"--fault", "8=nak,after=1,count=2"}, LINKRESET, {"ACK", "NAK", "NAK", "ACK"}},
        {{"--fault", "8=nak,count=1", "--fault", "8=silent"}, LINKRESET, {"NAK", ""}},
        {{"--fault", "7=nak"}, LINKRESET, {"ACK"}},
        {{"--fault", "8=dup:30,count=1"}, LINKRESET, {"ACKACK", "ACK"}},
        {{"--fault", "8=dup"}, LINKRESET, {"ACKACK"}},
        {{"--fault", "6=dup:0", "--text1", "", "--text2", ""}, LINKOPEN, {kOpenReply + kOpenReply}},
        {{"--fault", "8=slow:10"}, LINKRESET, {"ACK"}},
        {{"--fault", "8=err:-33", "--fault", "8=slow:10"}, LINKRESET, {"ERR\x03-33"}},
    };
    // Each case gets an emulator of its own, as the after and count limits depend on how many
    // requests came before.
    for (const FaultCase &fc : cases) {
        Server server(fc.args);
        Client c(server.port);
        // Each request is followed by one of an unknown code, whose "NAK"
        // marks where the answer ended, silence included.
        std::string want;
        for (const std::string &reply : fc.replies) {
            c.send(fc.command);
            c.send(3);
            // For the replies "NAK" and "" this builds "NAKNAK" and then "NAK", so silence is
            // checked without waiting for a time-out.
            want += reply + "NAK";
        }
        EXPECT_EQ(c.read(want.size()), want) << fc.args[1];
        EXPECT_EQ(c.read(1, 100), "") << fc.args[1];
    }
}

// dup sends its copy after the pause it names, slow its answer a byte at a
// time; neither is a refusal, so the request is carried out.
TEST(TavserveFaults, CopiesAndSlowAnswersKeepTheirPace) {
    // A three-byte answer sent a byte at a time has two gaps: slow:150 takes at least 2 * 150 =
    // 300 ms, and slow:100 at least 200 ms. Only lower bounds are checked, so a busy machine does
    // not fail the test.
    struct Case {
        const char *fault;
        std::string answer;
        long at_least_ms;
    } cases[] = {{"8=dup:300", "ACKACK", 300}, {"8=slow:150", "ACK", 300}, {"7=slow:100", "ACKACK", 200}};
    for (const Case &t : cases) {
        SCOPED_TRACE(t.fault);
        Server server({"--fault", t.fault});
        Client c(server.port);
        const auto start = std::chrono::steady_clock::now();
        c.send(8);
        // A fault on command 7 leaves the reset before it alone, so "ACKACK" is a prompt answer to
        // 8 followed by the slow one to 7.
        if (std::string(t.fault)[0] == '7') c.send(7);
        EXPECT_EQ(c.read(t.answer.size()), t.answer);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(t.at_least_ms));
        EXPECT_EQ(c.read(1, 100), "");
    }
}

// A folder served as drive M:, with a fixed device clock one hour ahead of UTC.
class TavserveFiles : public ::testing::Test {
protected:
    // The order of the members matters: m is built from dir, and destruction runs backwards, so
    // the client closes its port before the server goes, and the folder goes last.
    TempDir dir;
    std::string m = dir.path + "/M";
    std::unique_ptr<Server> server;
    std::unique_ptr<Client> c;

    // Each file holds its own name, so a copy can be recognised by its content. "secret" lies in
    // the root beside the drive folders and so outside every drive; the link "out" leads to it,
    // while "in" stays within M:.
    void SetUp() override {
        mkdir(m.c_str(), 0777);
        mkdir((dir.path + "/c").c_str(), 0777);
        mkdir((m + "/Sub").c_str(), 0777);
        for (const char *name : {"README", "a.txt", "B.TXT", "notes.tar.gz", "caf\xC3\xA9.txt", "ab.c"})
            put_file(m + "/" + name, name);
        put_file(dir.path + "/secret", "outside");
        symlink((dir.path + "/secret").c_str(), (m + "/out").c_str());
        symlink("a.txt", (m + "/in").c_str());
    }
    // Kept apart from SetUp so that a test can first prepare files and then add its own options.
    // The server has to exist before the client, which needs its port.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--root", dir.path, "--utc-offset", "3600"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<Server>(args);
        c = std::make_unique<Client>(server->port);
    }
    // Returns a set, so the order of the entries, which a folder does not guarantee, plays no part
    // in the comparison.
    std::set<std::string> listed(const std::string &path) {
        Answer a = c->list(path);
        EXPECT_EQ(a.code, "ACK") << path;
        EXPECT_TRUE(a.complete) << path;
        std::set<std::string> names;
        // Each name ends with a bar: "a.txt|ab.c|" yields the pieces at 0 to 5 and 6 to 10, and
        // the search from 11 finds no more bars.
        for (size_t at = 0, bar; (bar = a.payload.find('|', at)) != std::string::npos; at = bar + 1)
            names.insert(a.payload.substr(at, bar - at));
        return names;
    }
};

TEST_F(TavserveFiles, ListingFollowsDosWildcards) {
    start();
    using S = std::set<std::string>;
    // "out" is missing because a link that leaves the drive is not listed. The name stored in
    // UTF-8 arrives in the device's code page, where é is 0x82.
    const S all{"README", "a.txt", "B.TXT", "notes.tar.gz", "caf\x82.txt", "ab.c", "Sub", "in"};
    const std::pair<std::string, S> cases[] = {
        {"M:\\*.*", all},
        {"M:\\", all},
        {"M:", all},
        {"m:*", all},
        {"M:\\*.", {"README", "Sub", "in"}},
        {"M:\\*.TXT", {"a.txt", "B.TXT", "caf\x82.txt"}},
        {"M:\\?.txt", {"a.txt", "B.TXT"}},
        {"M:\\a?.*", {"a.txt", "ab.c"}},
        {"M:\\readme.*", {"README"}},
        {"M:\\*.gz", {"notes.tar.gz"}},
        {"M:\\CAF\x90.TXT", {"caf\x82.txt"}},   // É folds to é
        {"M:\\nothing*", {}},
        {"M:\\sub\\*.*", {}},
    };
    for (const auto &[path, want] : cases) EXPECT_EQ(listed(path), want) << path;
    // A pattern without matches is an empty listing, but a missing folder or drive is error -42,
    // and a path that climbs above the drive is -39.
    EXPECT_EQ(c->list("M:\\nodir\\*.*").error, -42);
    EXPECT_EQ(c->list("M:\\..\\*.*").error, -39);
    EXPECT_EQ(c->list("Q:\\*.*").error, -42);
}

TEST_F(TavserveFiles, UnknownCodePageLeavesNamesAsTheyAre) {
    start({"--codepage", "99999"});
    EXPECT_EQ(listed("M:\\CAF*"), std::set<std::string>{"caf\xC3\xA9.txt"});
    // É and é are still matched with each other when their UTF-8 bytes are passed through
    // unconverted.
    EXPECT_EQ(c->ask(GETDATA, "M:\\CAF\xC3\x89.TXT", 1).code, "ACK");
}

TEST_F(TavserveFiles, EntryRecordsCarryAttributesSizeAndDeviceTime) {
    // UTIME_OMIT leaves the access time alone; only the modification time is set, to 1000000000.
    struct timespec t[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    utimensat(AT_FDCWD, (m + "/a.txt").c_str(), t, 0);
    chmod((m + "/B.TXT").c_str(), 0444);
    start();
    std::vector<std::string> records;
    ASSERT_EQ(c->list("M:\\A.TXT", &records).code, "ACK");
    ASSERT_EQ(records.size(), 1u);
    // Attributes 0, size 5, then the time 0x3B9AD810 = 1000003600, which is the file's 1000000000
    // plus the offset of 3600 seconds. The count stands in a literal of its own because the "a"
    // after it is a hex digit.
    EXPECT_EQ(records[0], std::string("\0\0\5\0\0\0", 6) + std::string("\x10\xD8\x9A\x3B", 4) +
                              "\x05"
                              "a.txt");

    Answer entry = c->ask(GETDATA, "m:\\sub", 1);
    ASSERT_EQ(entry.code, "ACK");
    EXPECT_EQ(le(entry.payload, 0, 2), 0x10u);
    EXPECT_EQ(entry.payload.substr(10), "\x06m:\\sub");   // the name as it was sent
    EXPECT_EQ(le(c->ask(GETDATA, "M:\\b.txt", 1).payload, 0, 2), 0x01u);
    EXPECT_EQ(le(c->ask(GETDATA, "M:\\", 1).payload, 0, 2), 0x10u);

    // -33 means that only the last part of the path is missing, -42 that its drive or a folder on
    // the way is missing or is a file. -39 covers paths that lead out of the drive, by "..", by a
    // link or by a second drive letter.
    const std::pair<std::string, int> refused[] = {
        {"M:\\missing.txt", -33}, {"M:\\nodir\\x", -42}, {"M:\\..\\secret", -39}, {"M:\\Sub\\..\\..\\secret", -39},
        {"M:\\out", -39},         {"Q:\\x", -42},        {"M:\\a.txt\\x", -42},   {"M:\\c:\\x", -39},
    };
    for (const auto &[path, error] : refused) EXPECT_EQ(c->ask(GETDATA, path, 1).error, error) << path;
    EXPECT_EQ(c->ask(GETDATA, "M:\\IN", 1).code, "ACK");   // a link that stays inside is followed
}

TEST_F(TavserveFiles, DrivesAndTheirStatus) {
    start({"--label", "m=MYDISK", "--size-unit", "1"});
    EXPECT_EQ(c->ask(GETDRIVES, "", 1).payload, "C:M:");
    Answer m_status = c->ask(DRIVESTATUS, "M:", 1);
    ASSERT_EQ(m_status.code, "ACK");
    // Two four-byte numbers come before the counted label, hence the offset of 8. The first number
    // must not be smaller than the second.
    EXPECT_EQ(m_status.payload.substr(8), "\x06MYDISK");
    EXPECT_GE(le(m_status.payload, 0, 4), le(m_status.payload, 4, 4));
    EXPECT_EQ(c->ask(DRIVESTATUS, "c", 1).payload.substr(8), "\x05TAV-C");
    EXPECT_EQ(c->ask(DRIVESTATUS, "Q:", 1).error, -42);
}

TEST_F(TavserveFiles, WriteThenReadBackInChunks) {
    start();
    std::string data;
    // 7 is odd, so every 256 steps run through all byte values, including zero and the control
    // characters that a terminal not in raw mode would alter.
    for (int i = 0; i < 2500; ++i) data += static_cast<char>(i * 7);
    Answer h = c->ask(FILEOPEN, "od,M:\\Sub\\new.bin", 1);
    ASSERT_EQ(h.code, "ACK");
    // 2500 bytes go out as 1024, 1024 and 452. The text "handle:size" is counted, while the chunk
    // follows it bare, its length given only by that size.
    for (size_t at = 0; at < data.size(); at += 1024) {
        std::string chunk = data.substr(at, 1024);
        std::string text = h.payload + ":" + std::to_string(chunk.size());
        c->send(FILEWRITE, counted(text) + chunk);
        EXPECT_EQ(c->answer(0).code, "ACK");
    }
    EXPECT_EQ(c->ask(FILECLOSE, h.payload).code, "ACK");
    EXPECT_EQ(get_file(m + "/Sub/new.bin"), data);
    EXPECT_EQ(le(c->ask(GETDATA, "M:\\SUB\\NEW.BIN", 1).payload, 0, 2), 0x20u);   // written: modified

    Answer r = c->ask(FILEOPEN, "rs,M:\\sub\\NEW.bin", 1);
    ASSERT_EQ(r.code, "ACK");
    EXPECT_NE(r.payload, h.payload);
    std::string back;
    // Reads need a two-byte count, as 1024 does not fit into one. The handle keeps its position
    // from one read to the next.
    for (int size : {1024, 1024, 1024}) back += c->ask(FILEREAD, r.payload + ":" + std::to_string(size), 2).payload;
    EXPECT_EQ(back, data);   // the last chunk holds the 452 bytes that are left
    EXPECT_EQ(c->ask(FILECLOSE, r.payload).code, "ACK");
    // A closed handle is no longer valid, neither for a second close nor for a read.
    EXPECT_EQ(c->ask(FILECLOSE, r.payload).error, -65);
    EXPECT_EQ(c->ask(FILEREAD, r.payload + ":1", 2).error, -65);

    EXPECT_EQ(c->ask(FILEOPEN, "rs,M:\\missing", 1).error, -33);
    EXPECT_EQ(c->ask(FILEOPEN, "rs,M:\\Sub", 1).error, -39);
    EXPECT_EQ(c->ask(FILEOPEN, "xx,M:\\a.txt", 1).error, -2);
    EXPECT_EQ(c->ask(FILEOPEN, "od,M:\\..\\evil", 1).error, -39);
    EXPECT_EQ(c->ask(FILEOPEN, "od,M:\\out", 1).error, -39);
    EXPECT_EQ(c->ask(FILEOPEN, "od,M:\\bad?name", 1).error, -24);
    // The refused open through the link must not have emptied or replaced its target.
    EXPECT_EQ(get_file(dir.path + "/secret"), "outside");

    // A write payload whose count does not match its bytes is refused.
    Answer w = c->ask(FILEOPEN, "od,M:\\w", 1);
    c->send(FILEWRITE, counted(w.payload + ":5") + "abc");
    EXPECT_EQ(c->answer(0).error, -2);
}

TEST_F(TavserveFiles, ChangesToTheFileSystem) {
    start();
    EXPECT_EQ(c->ask(DIRMAKE, "M:\\Docs").code, "ACK");
    EXPECT_TRUE(exists(m + "/Docs"));
    // Names are compared without regard to case, although the folder beneath may tell "Docs" and
    // "DOCS" apart.
    EXPECT_EQ(c->ask(DIRMAKE, "M:\\DOCS").error, -32);
    EXPECT_EQ(c->ask(DIRMAKE, "M:\\no\\x").error, -42);

    EXPECT_EQ(c->ask(FILECOPY, "M:\\a.txt>M:\\docs\\copy.txt").code, "ACK");
    EXPECT_EQ(get_file(m + "/Docs/copy.txt"), "a.txt");
    EXPECT_EQ(c->ask(FILECOPY, "M:\\a.txt>M:\\Docs\\COPY.TXT").error, -32);
    EXPECT_EQ(c->ask(DIRREMOVE, "M:\\Docs").error, -62);

    EXPECT_EQ(c->ask(FILERENAME, "M:\\docs\\copy.txt>moved.txt").code, "ACK");   // a bare name stays in the folder
    EXPECT_TRUE(exists(m + "/Docs/moved.txt"));
    // "B.txt" collides with the existing "B.TXT", and a rename does not replace a file. The next
    // rename is allowed because the only entry its new name matches is the file itself.
    EXPECT_EQ(c->ask(FILERENAME, "M:\\a.txt>B.txt").error, -32);
    EXPECT_EQ(c->ask(FILERENAME, "M:\\a.txt>A.TXT").code, "ACK");   // only the case changes
    EXPECT_TRUE(exists(m + "/A.TXT"));
    EXPECT_EQ(c->ask(FILERENAME, "M:\\A.TXT>..\\x").error, -39);

    EXPECT_EQ(c->ask(ATTRIBUTES, "RO+HI+,M:\\docs\\moved.txt").code, "ACK");
    struct stat st;
    stat((m + "/Docs/moved.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // 0x23 is 0x01 read-only, 0x02 hidden and 0x20 modified. Read-only is also kept in the file's
    // mode, where the write bits are gone.
    EXPECT_EQ(le(c->ask(GETDATA, "M:\\Docs\\moved.txt", 1).payload, 0, 2), 0x23u);   // copied: modified too
    EXPECT_EQ(c->ask(FILEDELETE, "M:\\docs\\moved.txt").error, -39);
    EXPECT_EQ(c->ask(FILEOPEN, "od,M:\\docs\\moved.txt", 1).error, -39);
    // Clear all, set some: the set group wins.
    EXPECT_EQ(c->ask(ATTRIBUTES, "SY+RO-HI-MO-SY-,M:\\docs\\moved.txt").code, "ACK");
    EXPECT_EQ(le(c->ask(GETDATA, "M:\\Docs\\moved.txt", 1).payload, 0, 2), 0x04u);
    EXPECT_EQ(c->ask(ATTRIBUTES, "XX+,M:\\a.txt").error, -2);

    EXPECT_EQ(c->ask(TIMEDATE, "1000003600,M:\\docs\\moved.txt").code, "ACK");
    stat((m + "/Docs/moved.txt").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1000000000);   // device clock is UTC + 1 h
    EXPECT_EQ(c->ask(TIMEDATE, "-1,M:\\missing").error, -33);

    EXPECT_EQ(c->ask(FILEDELETE, "M:\\Docs\\MOVED.TXT").code, "ACK");
    EXPECT_EQ(c->ask(FILEDELETE, "M:\\Docs\\moved.txt").error, -33);
    // Deleting through a link that leaves the drive is refused as well, and the target has to
    // survive.
    EXPECT_EQ(c->ask(FILEDELETE, "M:\\out").error, -39);
    EXPECT_TRUE(exists(dir.path + "/secret"));
    EXPECT_EQ(c->ask(DIRREMOVE, "M:\\Docs").code, "ACK");
    EXPECT_EQ(c->ask(DIRREMOVE, "M:\\Docs").error, -42);
}

TEST_F(TavserveFiles, RefusedRequestsChangeNothingCutOnesDo) {
    // Each fault concerns a different command. Those with count=1 hit only the first request, so
    // the retries below meet normal behaviour.
    start({"--fault", "10=nak", "--fault", "19=short,count=1", "--fault", "20=err:-37,count=1"});
    EXPECT_EQ(c->ask(DIRMAKE, "M:\\New").code, "NAK");
    EXPECT_FALSE(exists(m + "/New"));

    // A reply cut short was carried out all the same, as on a real line: the
    // handle has moved on and a plain retry gets the next bytes.
    Answer r = c->ask(FILEOPEN, "rs,M:\\notes.tar.gz", 1);
    c->send(FILEREAD, counted(r.payload + ":5"));
    // The shorter time-out is enough because the answer is known to stop early, and only silence
    // shows its end. The read took "notes", so the next four bytes are ".tar".
    Answer cut = c->answer(2, 300);
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(c->ask(FILEREAD, r.payload + ":4", 2).payload, ".tar");

    Answer w = c->ask(FILEOPEN, "od,M:\\w.txt", 1);
    std::string chunk = counted(w.payload + ":3") + "abc";
    c->send(FILEWRITE, chunk);
    EXPECT_EQ(c->answer(0).error, -37);
    c->send(FILEWRITE, chunk);
    EXPECT_EQ(c->answer(0).code, "ACK");
    // The file holds "abc" once: the refused write stored nothing and did not move the handle. It
    // is read while the handle is still open, so the data must have reached the file without a
    // close.
    EXPECT_EQ(get_file(m + "/w.txt"), "abc");
}
