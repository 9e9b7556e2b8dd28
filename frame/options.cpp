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

int g_pos;                    // next word of the vector to look at
char *g_cluster;              // letters still to take from the current option word
char g_switch;                // the character that opened the current option word
const char *g_word;           // the current option word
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

} // namespace

int tool_getopt(const char *optstring) {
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
        else
            std::fprintf(stderr, "%s: invalid option; character code=0x%.2x\n", tool_argv[0], code);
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
    case 'Q': case 'q': tool_show_progress = 0; return 0;
    case 'V': case 'v': tool_no_banner = 1; return 0;
    default: return 1;
    }
}
