// Start of a run: the argument vector from the shell's words and the words
// that environment variables merge into it.
#include "tool.h"

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "posix/sys.h"

int tool_argc = 0;
char **tool_argv = nullptr;
int tool_show_progress = 1;
int tool_no_banner = 0;
int tool_newline_pending = 0;
volatile sig_atomic_t tool_cancelled = 0;
volatile sig_atomic_t tool_terminating = 0;

namespace {

// The vector and the merged words live as long as the process; a deque never
// moves the strings it holds, so pointers into them stay valid.
std::vector<char *> g_vector;
std::deque<std::string> g_words;

volatile sig_atomic_t g_defer_termination = 0;

void set_vector(std::vector<char *> words) {
    g_vector = std::move(words);
    tool_argc = static_cast<int>(g_vector.size());
    g_vector.push_back(nullptr);
    tool_argv = g_vector.data();
    tool_optind = 0;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Splits an option variable's value into words: blanks separate, double
// quotes group and vanish, and backslashes count only before a quote
// (2n give n and a grouping quote, 2n+1 give n and a literal quote).
std::vector<std::string> split_env_words(const char *text) {
    std::vector<std::string> words;
    const char *p = text;
    for (;;) {
        while (is_separator(*p)) ++p;
        if (*p == '\0') return words;
        std::string word;
        bool quoted = false;
        while (*p != '\0' && (quoted || !is_separator(*p))) {
            if (*p == '\\') {
                size_t run = 0;
                while (p[run] == '\\') ++run;
                if (p[run] == '"') {
                    word.append(run / 2, '\\');
                    if (run % 2 == 1) word += '"';
                    else quoted = !quoted;
                    p += run + 1;
                } else {
                    word.append(run, '\\');
                    p += run;
                }
            } else if (*p == '"') {
                quoted = !quoted;
                ++p;
            } else {
                word += *p++;
            }
        }
        words.push_back(std::move(word));
    }
}

} // namespace

int tool_start(int argc, char **argv) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) std::exit(255);
    tool_switch_chars = "/-";
    set_vector(std::vector<char *>(argv, argv + argc));
    sys_catch_break(tool_on_break);
    sys_catch_termination(tool_on_terminate);
    pda_set_progressfn(tool_progress);
    sys_init_timezone();
    return 0;
}

void tool_merge_env(const char *variable) {
    const char *value = std::getenv(variable);
    if (value == nullptr) return;
    std::vector<std::string> words = split_env_words(value);
    if (words.empty()) return;
    std::vector<char *> merged;
    merged.push_back(tool_argv[0]);
    for (auto &word : words) merged.push_back(g_words.emplace_back(std::move(word)).data());
    merged.insert(merged.end(), tool_argv + 1, tool_argv + tool_argc);
    set_vector(std::move(merged));
}

void tool_on_break(int) {
    tool_cancelled = 1;
    pda_request_cancel();
}

void tool_on_terminate(int sig) {
    if (!g_defer_termination) sys_die_by(sig);
    tool_terminating = sig;
    tool_cancelled = 1;
    pda_request_cancel();
}

void tool_defer_termination(bool on) { g_defer_termination = on; }

uint32_t tool_link() {
    return pda_machine_link(std::getenv("TAVDEV"), std::getenv("TAVBPS"), 9600, 'N', 8, 1);
}
