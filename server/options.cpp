#include "options.h"

#include "errors.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Refuses whatever strtol would quietly accept in part. Text without digits leaves end at its
// start and "12x" leaves it at the x, so *end is not the terminator in either case. The empty text
// needs its own test, because there *end is the terminator at once. Leading blanks and a sign
// pass. out is written only on success.
bool parse_long(const std::string &text, long min, long max, long &out) {
    if (text.empty()) return false;
    // strtol reports overflow through errno but does not clear it on success, so an older error
    // would be taken for its own.
    errno = 0;
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (errno || *end || v < min || v > max) return false;
    out = v;
    return true;
}

const char kUsage[] =
    "Usage: tavserve [options]\n"
    "Emulates the file server of the hand-held device on a serial line.\n"
    "Creates a pseudo-terminal, prints its path as the first line of standard\n"
    "output and serves one link after another until SIGTERM or SIGINT.\n"
    "\n"
    "Options:\n"
    "  --port PATH          serve on an existing tty instead of a new pseudo-terminal\n"
    "  --root DIR           serve DIR as the device: each one-letter sub-folder is a\n"
    "                       drive (DIR/M is drive M:); without it there are no drives\n"
    "  --max-bps N          highest bit rate offered (default 115200)\n"
    "  --max-frame N        largest frame offered, 1 to 65535 (default 4196)\n"
    "  --codepage N         code page of device names, iconv \"CP<N>\" (default 850);\n"
    "                       with a code page iconv does not know, names pass unchanged\n"
    "  --size-unit N        unit of drive sizes, 0 to 3 (default 0): sizes are sent\n"
    "                       as bytes (0), KiB (1), MiB (2) or TiB (3), i.e. host bytes\n"
    "                       shifted right by 10, 20 or 40 bits, and capped at 2^31-1\n"
    "  --text1 T, --text2 T the two texts of the device information\n"
    "  --utc-offset SECONDS device wall clock = UTC + SECONDS (default: the local\n"
    "                       time zone of TZ)\n"
    "  --label DRIVE=TEXT   volume label of a drive (default \"TAV-\" + drive letter);\n"
    "                       an empty TEXT gives a drive without label\n"
    "  --fault CMD=ACTION[,after=S][,count=K]\n"
    "                       for requests of command code CMD (decimal) let the first S\n"
    "                       (default 0) through, then apply ACTION to the next K\n"
    "                       (default: all). The command codes: 1 drive list,\n"
    "                       2 set speed, 5 error text, 6 open link, 7 close link,\n"
    "                       8 reset link, 9 listing, 10 make folder, 11 remove\n"
    "                       folder, 12 drive status, 13 attributes, 14 entry of one\n"
    "                       name, 15 time, 16 open file, 17 close file, 19 read,\n"
    "                       20 write, 21 erase, 22 rename, 23 copy.\n"
    "                       ACTION is one of\n"
    "                         nak      answer \"NAK\"\n"
    "                         err:N    answer \"ERR\" with the number N\n"
    "                         silent   do not answer\n"
    "                         badcode  answer the unknown reply code \"BAD\"\n"
    "                         short    carry the request out, then cut the reply\n"
    "                                  short: the code and length are sent, the\n"
    "                                  payload only in part (a reply without payload\n"
    "                                  loses its last byte)\n"
    "                         late:MS  carry the request out, answer after MS\n"
    "                                  milliseconds\n"
    "                         lost     carry the request out, never answer\n"
    "                         flip[:N] carry the request out, answer with byte N\n"
    "                                  (default 0, the first of the reply code) of\n"
    "                                  the reply changed; N past the end changes\n"
    "                                  the last byte\n"
    "                         corrupt  carry a write out with the first byte of its\n"
    "                                  data changed and answer \"ACK\" as usual;\n"
    "                                  other requests are served normally\n"
    "                         flood    do not carry the request out; answer \"ACK\"\n"
    "                                  and then listing entry records without end,\n"
    "                                  whatever the command, as fast as the line\n"
    "                                  takes them\n"
    "                         trickle:MS  the same, one byte every MS milliseconds\n"
    "                         dup[:MS] carry the request out, answer, and send the\n"
    "                                  same answer again MS milliseconds later\n"
    "                                  (default: 20 to 200, drawn anew each time),\n"
    "                                  before the next request is read\n"
    "                         slow:MS  carry the request out and send the answer\n"
    "                                  one byte every MS milliseconds\n"
    "                       A flood or trickle ends as soon as the client sends\n"
    "                       anything, which is then read as its next request, or\n"
    "                       closes the line. A request answered nak, err, silent,\n"
    "                       badcode, flood or trickle is not carried out; all others\n"
    "                       are, and a read\n"
    "                       or write moves its handle on as usual, just as on a real\n"
    "                       device whose answer is lost on the line. Several\n"
    "                       --fault options may be given; the first that applies\n"
    "                       wins. SIGUSR1 mends the line: from the next request on,\n"
    "                       no fault is applied any more.\n"
    "  --verbose            log every request on standard error\n"
    "  --help, -h, /?       show this text\n"
    "  --version            show the version\n"
    "\n"
    "Device paths: \"X:\\A\\B\" (also \"X:A\", \"X:\"; \"/\" counts as \"\\\"). Names\n"
    "match without regard to case. \".\" and \"..\" parts, parts holding \":\" and\n"
    "symbolic links leading out of the drive are refused with -39; such links and\n"
    "names the code page cannot hold are left out of listings. The last part of\n"
    "a listing path is a DOS wildcard pattern (an empty one lists everything).\n"
    "Device time: the host's modification time on the device's wall clock.\n"
    "Attributes: read-only is the owner's write permission of a file; hidden,\n"
    "system and modified (set when a file is written or copied) live in the\n"
    "emulator's memory.\n"
    "Drive list: the letters of all drives, each followed by \":\", in\n"
    "alphabetical order, e.g. \"C:M:\".\n"
    "Open modes: \"rs\" reads an existing file, \"od\" creates or truncates a file for\n"
    "writing. Handles are the texts \"H1\", \"H2\", ...; reset and close of the link\n"
    "close every open handle.\n"
    "Exit status: 0 after SIGTERM or SIGINT, 1 when the line cannot be opened,\n"
    "2 for a bad option.\n"
    "\n"
    "Error numbers and their texts:\n";

}   // namespace

// The string is static so that the returned pointer stays valid after the call; it is put together
// once, on the first call.
const char *usage_text() {
    static std::string text = std::string(kUsage) + dev_error_help();
    return text.c_str();
}

bool parse_fault(const std::string &text, FaultRule &rule) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    long cmd;
    if (!parse_long(text.substr(0, eq), 0, 255, cmd)) return false;
    rule = FaultRule{};
    rule.command = static_cast<int>(cmd);
    std::string rest = text.substr(eq + 1);
    size_t comma = rest.find(',');
    std::string action = rest.substr(0, comma);
    if (action == "nak") {
        rule.kind = FaultKind::nak;
    } else if (action == "silent") {
        rule.kind = FaultKind::silent;
    } else if (action == "badcode") {
        rule.kind = FaultKind::badcode;
    } else if (action == "short") {
        rule.kind = FaultKind::shortreply;
    } else if (action == "lost") {
        rule.kind = FaultKind::lost;
    } else if (action == "corrupt") {
        rule.kind = FaultKind::corrupt;
    } else if (action == "flood") {
        rule.kind = FaultKind::flood;
    } else if (action == "flip" || action.rfind("flip:", 0) == 0) {
        rule.kind = FaultKind::flip;
        if (action.size() > 4 && !parse_long(action.substr(5), 0, 65535 + 5, rule.byte)) return false;
    } else if (action == "dup" || action.rfind("dup:", 0) == 0) {
        rule.kind = FaultKind::dup;
        rule.delay_ms = -1;
        if (action.size() > 3 && !parse_long(action.substr(4), 0, 3600000, rule.delay_ms)) return false;
    } else if (action.rfind("late:", 0) == 0 || action.rfind("trickle:", 0) == 0 || action.rfind("slow:", 0) == 0) {
        const size_t colon = action.find(':');
        rule.kind = action[0] == 'l' ? FaultKind::late : action[0] == 't' ? FaultKind::trickle : FaultKind::slow;
        const long least = rule.kind == FaultKind::late ? 0 : 1;
        if (!parse_long(action.substr(colon + 1), least, 3600000, rule.delay_ms)) return false;
    } else if (action.rfind("err:", 0) == 0) {
        long n;
        if (!parse_long(action.substr(4), INT32_MIN, INT32_MAX, n)) return false;
        rule.kind = FaultKind::err;
        rule.error = static_cast<int32_t>(n);
    } else {
        return false;
    }
    while (comma != std::string::npos) {
        size_t next = rest.find(',', comma + 1);
        std::string item = rest.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        comma = next;
        long v;
        if (item.rfind("after=", 0) == 0 && parse_long(item.substr(6), 0, LONG_MAX, v)) rule.after = v;
        else if (item.rfind("count=", 0) == 0 && parse_long(item.substr(6), 0, LONG_MAX, v)) rule.count = v;
        else return false;
    }
    return true;
}

// Writes only the fields whose options are given, so opts must come in with its defaults. A
// repeated option replaces the earlier value, except that --fault adds a rule each time and
// --label replaces only the label of the same drive.
int parse_options(int argc, char **argv, ServeOptions &opts, std::string &error) {
    // Help and version come before anything else, whatever else the line holds.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // This also sees words that stand in the place of a value: "--text1 --help" shows the
        // help.
        if (arg == "--help" || arg == "-h" || arg == "/?") return 1;
        if (arg == "--version") return 3;
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--verbose") {
            opts.verbose = true;
            continue;
        }
        std::string name = arg, value;
        size_t eq = arg.find('=');
        // Splitting at the first '=' turns "--label=M=DATA" into the name --label and the value
        // "M=DATA", and "--root=" into an empty value. Otherwise the next word becomes the value,
        // whatever it looks like. The name is looked up later, so an unknown option takes the word
        // after it along before it is reported.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            // Reached only by the last word, before its name is looked up, so the message has to
            // allow for both causes.
            error = "option " + arg + " needs a value (or it is unknown; see --help)";
            return 2;
        }
        // A failed parse leaves n at 0, and the branches below still store that 0; the test of ok
        // after them then returns 2 before another option is read.
        long n = 0;
        bool ok = true;
        if (name == "--port") {
            opts.port = value;
        } else if (name == "--root") {
            opts.root = value;
        } else if (name == "--max-bps") {
            ok = parse_long(value, 1, INT32_MAX, n);
            opts.max_bps = static_cast<int32_t>(n);
        } else if (name == "--max-frame") {
            // The upper bound is the largest uint16_t, so the narrowing below loses nothing.
            ok = parse_long(value, 1, 65535, n);
            opts.max_frame = static_cast<uint16_t>(n);
        } else if (name == "--codepage") {
            ok = parse_long(value, 0, UINT32_MAX, n);
            opts.codepage = static_cast<uint32_t>(n);
        } else if (name == "--size-unit") {
            ok = parse_long(value, 0, 3, n);
            opts.size_unit = static_cast<uint8_t>(n);
        } else if (name == "--text1") {
            opts.text1 = value;
        } else if (name == "--text2") {
            opts.text2 = value;
        } else if (name == "--utc-offset") {
            // Up to seven days either way, 604800 seconds.
            ok = parse_long(value, -7 * 86400L, 7 * 86400L, n);
            opts.utc_offset = n;
            // Tells an offset of 0 given on the command line from no offset at all, where the
            // local time zone applies.
            opts.utc_offset_set = true;
        } else if (name == "--label") {
            // "m=DATA" stores "DATA" under 'M'. "M=" passes with exactly 2 characters and stores
            // an empty label, which is not the same as having no entry for the drive. The text
            // itself may have 255 bytes. The casts are needed because isalpha and toupper are
            // undefined for negative char values.
            ok = value.size() >= 2 && isalpha(static_cast<unsigned char>(value[0])) && value[1] == '=' &&
                 value.size() - 2 <= 255;
            if (ok) opts.labels[static_cast<char>(toupper(static_cast<unsigned char>(value[0])))] = value.substr(2);
        } else if (name == "--fault") {
            FaultRule rule;
            ok = parse_fault(value, rule);
            // Appending keeps the order of the command line, on which the choice between rules for
            // the same command depends.
            if (ok) opts.faults.push_back(rule);
        } else {
            error = "unknown option " + name + " (see --help)";
            return 2;
        }
        if (!ok) {
            error = "bad value for " + name + ": " + value;
            return 2;
        }
    }
    // The open-link reply carries both texts behind 17 fixed bytes and its
    // length in one byte.
    if (17 + 2 + opts.text1.size() + opts.text2.size() > 255) {
        // 236 is what 255 leaves after 17 + 2. The sum can be tested only after the loop, since
        // the two texts may come in either order and one of them may keep its default.
        error = "--text1 and --text2 together may hold at most 236 bytes";
        return 2;
    }
    return 0;
}
