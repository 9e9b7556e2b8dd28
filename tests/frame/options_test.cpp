/*
 * Checks the option scan by running tool_getopt until it returns -1 and comparing what it leaves
 * behind: the letters returned, the rearranged argument vector, the index of the first plain word
 * and the text on stderr. Short options run from a table through a parameterised test, long forms
 * from a table inside their own test. The scanner keeps its state in globals, so a run begins with
 * start_with, and tests that change the display flags set them back at the end.
 */
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "tool.h"

namespace {

struct ScanCase {
    const char *name;
    std::vector<std::string> words;   // the shell's words, program name first
    const char *optstring;
    const char *switches;             // nullptr: the start-up's "/-"
    const char *letters;              // each returned letter, "=arg" where it took one
    std::vector<std::string> after;   // the vector once the scan is done
    int first_plain;                  // tool_optind once the scan is done
    const char *err;
};

// googletest finds this overload by argument type and prints the case's name in failure messages
// instead of dumping the struct.
void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }

struct ScanResult {
    std::string letters;
    std::vector<std::string> after;
    int first_plain;
};

// Joins the scan into one string that a table row can hold: letters are separated by spaces, and a
// non-null tool_optarg is appended after "=". For {"p", "-wofile"} with "/wo:", the first call
// adds "w" and the second adds " o=file", giving "w o=file".
ScanResult scan(const ScanCase &c) {
    start_with(c.words);
    // Has to follow start_with, because the start-up sets its own switch characters.
    if (c.switches != nullptr) tool_switch_chars = c.switches;
    ScanResult result;
    // The bound turns a scan that never returns -1 into a failed comparison instead of a hanging
    // test.
    for (int guard = 0; guard < 64; ++guard) {
        int letter = tool_getopt(c.optstring);
        if (letter == -1) break;
        if (!result.letters.empty()) result.letters += ' ';
        result.letters += static_cast<char>(letter);
        if (tool_optarg != nullptr) result.letters += std::string("=") + tool_optarg;
    }
    // Moving words about must keep the null pointer that ends the vector.
    EXPECT_EQ(tool_argv[tool_argc], nullptr);
    result.after = vector_words();
    result.first_plain = tool_optind;
    return result;
}

// In the row with options after plain arguments, "/w" and "-o v" move ahead of "m:\" and "n", and
// both groups keep their inner order. The vector becomes p, /w, -o, v, m:\, n, z, so the first
// plain word is at index 4. An option's separate argument travels with it. A dropped "--" or "//"
// shortens the vector by one.
const ScanCase kScanCases[] = {
    {"cluster", {"p", "-ab", "x"}, "/ab!:", nullptr, "a b", {"p", "-ab", "x"}, 2, ""},
    {"argument rest of word", {"p", "/ofile", "x"}, "/o:", nullptr, "o=file", {"p", "/ofile", "x"}, 2, ""},
    {"argument after letters", {"p", "-wofile"}, "/wo:", nullptr, "w o=file", {"p", "-wofile"}, 2, ""},
    {"argument next word", {"p", "-o", "file", "x"}, "/o:", nullptr, "o=file", {"p", "-o", "file", "x"}, 3, ""},
    {"argument word that looks like an option", {"p", "-o", "-w"}, "/wo:", nullptr, "o=-w", {"p", "-o", "-w"}, 3, ""},
    {"options after plain arguments are moved ahead",
     {"p", "m:\\", "/w", "n", "-o", "v", "z"},
     "/wo:",
     nullptr,
     "w o=v",
     {"p", "/w", "-o", "v", "m:\\", "n", "z"},
     4,
     ""},
    {"only plain arguments", {"p", "a", "b"}, "/w", nullptr, "", {"p", "a", "b"}, 1, ""},
    {"no arguments", {"p"}, "/w", nullptr, "", {"p"}, 1, ""},
    {"double dash ends options and is dropped",
     {"p", "a", "-w", "--", "-w", "/x"},
     "/w",
     nullptr,
     "w",
     {"p", "-w", "a", "-w", "/x"},
     2,
     ""},
    {"double slash ends options and is dropped", {"p", "/w", "//", "/w"}, "/w", nullptr, "w", {"p", "/w", "/w"}, 2, ""},
    {"mixed switch pair is an option word", {"p", "-/"}, "/w", nullptr, "/", {"p", "-/"}, 2, ""},
    {"lone switch characters are plain", {"p", "/", "-w", "-"}, "/w", nullptr, "w", {"p", "-w", "/", "-"}, 2, ""},
    {"slash inside a cluster is a letter", {"p", "/W/P"}, "/WP", nullptr, "W / P", {"p", "/W/P"}, 2, ""},
    {"unknown letter, slash", {"tavx", "/W"}, "/w", nullptr, "?", {"tavx", "/W"}, 2, "tavx: invalid option `/W'\n"},
    {"unknown letter, dash, scan goes on",
     {"./bin/tavx", "-zw"},
     "/w",
     nullptr,
     "? w",
     {"./bin/tavx", "-zw"},
     2,
     "./bin/tavx: invalid option `-z'\n"},
    {"colon is never a letter", {"p", "-:"}, "/o:", nullptr, "?", {"p", "-:"}, 2, "p: invalid option `-:'\n"},
    {"control character",
     {"p", "-\x01"},
     "/w",
     nullptr,
     "?",
     {"p", "-\x01"},
     2,
     "p: invalid option; character code=0x01\n"},
    {"byte above 127",
     {"p", "/\xe9"},
     "/w",
     nullptr,
     "?",
     {"p", "/\xe9"},
     2,
     "p: invalid option; character code=0xe9\n"},
    {"missing argument",
     {"p", "-w", "-o"},
     "/wo:",
     nullptr,
     "w ?",
     {"p", "-w", "-o"},
     3,
     "p: no argument for `-o' option\n"},
    {"common option as the last letter",
     {"p", "x", "/!"},
     "/!:",
     nullptr,
     "?",
     {"p", "/!", "x"},
     2,
     "p: no argument for `/!' option\n"},
    {"common option both forms", {"p", "/!Q", "-!", "v"}, "/!:", nullptr, "!=Q !=v", {"p", "/!Q", "-!", "v"}, 4, ""},
    {"narrowed switches: dash words are plain",
     {"p", "x", "-r", "/s", "--"},
     "/sS!:",
     "/",
     "s",
     {"p", "/s", "x", "-r", "--"},
     2,
     ""},
    {"narrowed switches: unknown letter", {"p", "/-"}, "/sS!:", "/", "?", {"p", "/-"}, 2, "p: invalid option `/-'\n"},
};

class Scan : public testing::TestWithParam<ScanCase> {};

TEST_P(Scan, LettersVectorAndMessages) {
    const ScanCase &c = GetParam();
    ScanResult result;
    // The expectation inside scan() runs while stdout is redirected, so its failure message would
    // land in io.out and make the last check fail as well.
    Captured io = capture([&] { result = scan(c); });
    EXPECT_EQ(result.letters, c.letters);
    EXPECT_EQ(result.after, c.after);
    EXPECT_EQ(result.first_plain, c.first_plain);
    EXPECT_EQ(io.err, c.err);
    EXPECT_EQ(io.out, "");
}

// googletest accepts only letters, digits and underscores in these names and needs them unique.
// "unknown letter, slash" becomes "unknown_letter__slash", so two case names must not differ in
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Frame, Scan, testing::ValuesIn(kScanCases), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Where char is signed, the byte 0xff has the value -1, the same as the end mark. The scan must
// therefore return it as an unsigned value, 255, and report the end only on the next call.
TEST(Scan, ByteAbove127IsNotTakenForTheEnd) {
    start_with({"p", "-\xff", "x"});
    EXPECT_EQ(tool_getopt("/\xff"), 0xff);
    EXPECT_EQ(tool_getopt("/\xff"), -1);
    EXPECT_EQ(tool_optind, 2);
}

TEST(Scan, ResettingTheIndexStartsAgain) {
    start_with({"p", "a", "-w"});
    EXPECT_EQ(tool_getopt("/w"), 'w');
    EXPECT_EQ(tool_getopt("/w"), -1);
    EXPECT_EQ(tool_getopt("/w"), -1);   // stays ended
    // Zero makes the scan start over. The first pass has already moved "-w" ahead of "a", so the
    // second finds the same letter and leaves the order and the final index of 2 as they are.
    tool_optind = 0;
    EXPECT_EQ(tool_getopt("/w"), 'w');   // the rearranged vector is scanned again
    EXPECT_EQ(tool_getopt("/w"), -1);
    EXPECT_EQ(vector_words(), (std::vector<std::string>{"p", "-w", "a"}));
    EXPECT_EQ(tool_optind, 2);
}

// GNU long forms: a program's own stand for its letters (or numbers from
// kToolLongOnly), the frame's common ones are done by the scan itself; a
// name may be cut short where it stays unique; a value after "=" or as the
// next word; long forms are option words in tavflags too.
TEST(Scan, LongForms) {
    // The empty entry ends the list. "dry-run" and "dry-set" share a beginning on purpose:
    // "--dry-r" fits only the first, while "--dry" fits both and is refused. The flag in the third
    // field marks names that need a value, as "sort" does.
    const tool_long_option longs[] = {{"wide", 'w', false},
                                      {"sort", 'o', true},
                                      {"dry-run", kToolLongOnly, false},
                                      {"dry-set", kToolLongOnly + 1, false},
                                      {}};
    struct Case {
        std::vector<std::string> words;
        const char *switches;
        std::vector<int> letters;          // each returned, '?' for a refusal
        std::vector<std::string> values;   // tool_optarg of each, "" for none
        std::vector<std::string> after;
        int show_progress, no_banner;
        std::string err;
    } cases[] = {
        {{"p", "x", "--wide", "--sort=N", "y"},
         nullptr,
         {'w', 'o'},
         {"", "N"},
         {"p", "--wide", "--sort=N", "x", "y"},
         1,
         0,
         ""},
        {{"p", "--sort", "-N", "x"}, nullptr, {'o'}, {"-N"}, {"p", "--sort", "-N", "x"}, 1, 0, ""},
        {{"p", "--dry-r", "--wi", "x"},
         nullptr,
         {kToolLongOnly, 'w'},
         {"", ""},
         {"p", "--dry-r", "--wi", "x"},
         1,
         0,
         ""},
        {{"p", "--no-banner", "x", "--no-progress"},
         nullptr,
         {},
         {},
         {"p", "--no-banner", "--no-progress", "x"},
         0,
         1,
         ""},
        {{"p", "--quiet"}, nullptr, {}, {}, {"p", "--quiet"}, 0, 1, ""},
        {{"p", "--qu", "-r", "x"}, "/", {}, {}, {"p", "--qu", "-r", "x"}, 0, 1, ""},
        {{"p", "--", "--wide"}, nullptr, {}, {}, {"p", "--wide"}, 1, 0, ""},
        {{"p", "--dry"}, nullptr, {'?'}, {""}, {"p", "--dry"}, 1, 0, "p: option '--dry' is ambiguous\n"},
        {{"p", "--no"}, nullptr, {'?'}, {""}, {"p", "--no"}, 1, 0, "p: option '--no' is ambiguous\n"},
        {{"p", "--wider"}, nullptr, {'?'}, {""}, {"p", "--wider"}, 1, 0, "p: unrecognized option '--wider'\n"},
        {{"p", "--wide=3"},
         nullptr,
         {'?'},
         {""},
         {"p", "--wide=3"},
         1,
         0,
         "p: option '--wide' doesn't allow an argument\n"},
        {{"p", "--so"}, nullptr, {'?'}, {""}, {"p", "--so"}, 1, 0, "p: option '--sort' requires an argument\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        // The common long options change these globals, so they are set anew for each row;
        // otherwise the result of "--quiet" would carry over into the next one.
        tool_show_progress = 1;
        tool_no_banner = 0;
        std::vector<int> letters;
        std::vector<std::string> values;
        Captured io = capture([&] {
            start_with(c.words);
            if (c.switches != nullptr) tool_switch_chars = c.switches;
            for (int letter; (letter = tool_getopt("/wo:!:", longs)) != -1;) {
                letters.push_back(letter);
                // Pushing an empty string for a null tool_optarg keeps values in step with
                // letters, one entry for each call that returned a letter.
                values.push_back(tool_optarg ? tool_optarg : "");
            }
        });
        EXPECT_EQ(letters, c.letters);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(vector_words(), c.after);
        EXPECT_EQ(tool_show_progress, c.show_progress);
        EXPECT_EQ(tool_no_banner, c.no_banner);
        EXPECT_EQ(io.err, c.err);
    }
    tool_show_progress = 1;
    tool_no_banner = 0;
}

// Q turns the progress display off, V suppresses the banner, and either case of the letter works.
// Text after the first character is ignored, so "VQ" acts as V alone and leaves progress on. An
// empty or unknown argument returns 1, changes neither flag and prints nothing, which leaves the
// message to the caller.
TEST(CommonOption, OnlyTheFirstCharacterCounts) {
    struct Row {
        const char *arg;
        int result, show_progress, no_banner;
    };
    const Row rows[] = {
        {"Q", 0, 0, 0},  {"q", 0, 0, 0}, {"Qx", 0, 0, 0}, {"V", 0, 1, 1},  {"v", 0, 1, 1},
        {"VQ", 0, 1, 1}, {"x", 1, 1, 0}, {"", 1, 1, 0},   {"!Q", 1, 1, 0},
    };
    for (const Row &row : rows) {
        // Both flags start opposite to what Q and V set, so a change shows.
        tool_show_progress = 1;
        tool_no_banner = 0;
        Captured io = capture([&] { EXPECT_EQ(tool_option(row.arg), row.result) << row.arg; });
        EXPECT_EQ(tool_show_progress, row.show_progress) << row.arg;
        EXPECT_EQ(tool_no_banner, row.no_banner) << row.arg;
        EXPECT_EQ(io.err + io.out, "") << row.arg;
    }
    tool_show_progress = 1;
    tool_no_banner = 0;
}

}   // namespace
