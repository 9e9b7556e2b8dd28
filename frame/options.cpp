// The option scanner shared by all programs, and the common option "!".
#include "tool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

int tool_optind = 0;
char *tool_optarg = nullptr;
const char *tool_switch_chars = "/-";

namespace {

int g_pos;            // next word of the vector to look at
char *g_cluster;      // letters still to take from the current option word
char g_switch;        // the character that opened the current option word
const char *g_word;   // the current option word
bool g_done;
std::vector<char *> g_options;   // option words and the argument words they took, in order
std::vector<char *> g_plain;     // plain arguments set aside

bool is_switch(char c) { return c != '\0' && std::strchr(tool_switch_chars, c) != nullptr; }

void restart() {
    g_pos = 1;
    g_cluster = nullptr;
    g_done = false;
    g_options.clear();
    g_plain.clear();
    try {
        // Room for every word up front, so the scan itself never allocates.
        g_options.reserve(tool_argc);
        g_plain.reserve(tool_argc);
    } catch (const std::bad_alloc &) {
        std::fputs("out of memory in getopt()\n", stderr);
        std::exit(255);
    }
    tool_optind = 1;
}

// Rearranges the vector to: program name, option words, plain arguments,
// then the words from `rest` on (those after "--"), which are plain too.
int finish(int rest) {
    int out = 1;
    for (char *word : g_options) tool_argv[out++] = word;
    tool_optind = out;
    for (char *word : g_plain) tool_argv[out++] = word;
    for (int i = rest; i < tool_argc; ++i) tool_argv[out++] = tool_argv[i];
    tool_argc = out;
    tool_argv[out] = nullptr;
    g_done = true;
    return -1;
}

// The frame's own long forms: the common option's two letters, and both.
enum : int { kNoBanner = -2, kNoProgress = -3, kQuiet = -4 };
constexpr tool_long_option kCommonLongs[] = {
    {"no-banner", kNoBanner, false},
    {"no-progress", kNoProgress, false},
    {"quiet", kQuiet, false},
};

// "--" and a name: a long form, in every program (tavflags included, where
// no change argument begins so).
bool is_long_word(const char *word) { return word[0] == '-' && word[1] == '-' && word[2] != '\0'; }

// The long form `name` (`length` characters) stands for: an exact name, or
// the one name it begins. Null when none or several are meant; *ambiguous
// tells which.
const tool_long_option *find_long(const char *name, size_t length, const tool_long_option *longs, bool *ambiguous) {
    const tool_long_option *found = nullptr;
    int begun = 0;
    const auto look = [&](const tool_long_option &option) {
        if (std::strncmp(option.name, name, length) != 0) return false;
        if (option.name[length] == '\0') return true;
        if (begun++ == 0) found = &option;
        return false;
    };
    for (const tool_long_option *o = longs; o != nullptr && o->name != nullptr; ++o)
        if (look(*o)) return o;
    for (const tool_long_option &o : kCommonLongs)
        if (look(o)) return &o;
    *ambiguous = begun > 1;
    return begun == 1 ? found : nullptr;
}

int long_refused(const char *format, const char *name, size_t length) {
    std::fprintf(stderr, format, tool_argv[0], static_cast<int>(length), name);
    tool_help_hint();
    return '?';
}

// A long form: its letter (its value in tool_optarg), '?' after its message,
// or 0 for one of the frame's own, already done.
int take_long(char *word, const tool_long_option *longs) {
    char *name = word + 2;
    char *value = std::strchr(name, '=');
    const size_t length = value ? static_cast<size_t>(value - name) : std::strlen(name);
    bool ambiguous = false;
    const tool_long_option *option = find_long(name, length, longs, &ambiguous);
    if (option == nullptr)
        return long_refused(ambiguous ? "%s: option '--%.*s' is ambiguous\n" : "%s: unrecognized option '--%.*s'\n",
                            name, length);
    if (value != nullptr && !option->argument)
        return long_refused("%s: option '--%.*s' doesn't allow an argument\n", option->name, std::strlen(option->name));
    if (option->argument) {
        if (value != nullptr) {
            tool_optarg = value + 1;
        } else if (g_pos < tool_argc) {
            tool_optarg = tool_argv[g_pos++];
            g_options.push_back(tool_optarg);
            tool_optind = g_pos;
        } else {
            return long_refused("%s: option '--%.*s' requires an argument\n", option->name, std::strlen(option->name));
        }
    }
    switch (option->letter) {
    case kNoBanner: tool_option("V"); return 0;
    case kNoProgress: tool_option("Q"); return 0;
    case kQuiet:
        tool_option("V");
        tool_option("Q");
        return 0;
    default: return option->letter;
    }
}

}   // namespace

int tool_getopt(const char *optstring, const tool_long_option *longs) {
    if (tool_optind == 0) restart();
    if (g_done) return -1;
    tool_optarg = nullptr;
    if (g_cluster == nullptr || *g_cluster == '\0') {
        for (;;) {
            if (g_pos >= tool_argc) return finish(tool_argc);
            char *word = tool_argv[g_pos];
            if (is_switch(word[0]) && word[1] == word[0] && word[2] == '\0')
                return finish(g_pos + 1);   // the "--" itself is dropped
            ++g_pos;
            if (is_long_word(word)) {
                g_options.push_back(word);
                tool_optind = g_pos;
                g_cluster = nullptr;
                if (int letter = take_long(word, longs)) return letter;
                continue;
            }
            if (is_switch(word[0]) && word[1] != '\0') {
                g_options.push_back(word);
                g_switch = word[0];
                g_word = word;
                g_cluster = word + 1;
                break;
            }
            g_plain.push_back(word);
        }
    }
    tool_optind = g_pos;
    const char letter = *g_cluster++;
    const char *known = letter != ':' ? std::strchr(optstring, letter) : nullptr;
    if (known == nullptr) {
        const auto code = static_cast<unsigned char>(letter);
        if (code >= 32 && code <= 126)
            std::fprintf(stderr, "%s: invalid option `%c%c'\n", tool_argv[0], g_switch, letter);
        else std::fprintf(stderr, "%s: invalid option; character code=0x%.2x\n", tool_argv[0], code);
        tool_option_hint(g_word);
        tool_help_hint();
        return '?';
    }
    if (known[1] == ':') {
        if (*g_cluster != '\0') {
            tool_optarg = g_cluster;
        } else if (g_pos < tool_argc) {
            tool_optarg = tool_argv[g_pos++];
            g_options.push_back(tool_optarg);
            tool_optind = g_pos;
        } else {
            std::fprintf(stderr, "%s: no argument for `%c%c' option\n", tool_argv[0], g_switch, letter);
            tool_help_hint();
            return '?';
        }
        g_cluster = nullptr;
    }
    return static_cast<unsigned char>(letter);
}

int tool_option(const char *arg) {
    switch (arg != nullptr ? arg[0] : '\0') {
    case 'Q':
    case 'q': tool_show_progress = 0; return 0;
    case 'V':
    case 'v': tool_no_banner = 1; return 0;
    default: return 1;
    }
}
