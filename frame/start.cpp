// Start of a run: the argument vector from the shell's words and the words
// that environment variables merge into it.
#include "tool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The name the manual page has: the program's file name without its folder.
const char *program_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Said after every program's own help text.
constexpr const char *kCommonHelp =
    "  /!Q, --no-progress  no progress texts on standard error\n"
    "  /!V, --no-banner    no banner line\n"
    "  --quiet    both (long forms may be cut short: --no-p)\n"
    "  --         ends the options (in tavflags: //); a PC path that begins with\n"
    "             \"/\" goes after it\n"
    "  --help, -h, /?  show this text;  --version  show the version\n"
    "\n"
    "Environment: TAVDEV names the serial port (a path such as /dev/ttyUSB0, COMn\n"
    "for /dev/ttyS(n-1), or a name under /dev/; default COM2, that is /dev/ttyS1);\n"
    "TAVOPT holds options put before every command line; TAVHINTS=always writes\n"
    "the lines that name causes into pipes and files too; TAVBPS, TAVMAXBPS,\n"
    "TAVTIMEOUT, TAVTRACE and TZ as the manual page says.\n";

// --help and --version are answered from the command line alone, before
// anything else: no option scan, no banner, no link. "-h" counts only as the
// sole argument, because tavflags reads "-h" elsewhere as "clear hidden".
void answer_help(const tool_program &program, int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (std::strcmp(word, "--") == 0) return;
        bool help = std::strcmp(word, "--help") == 0 || std::strcmp(word, "/?") == 0 || std::strcmp(word, "-?") == 0 ||
                    (argc == 2 && std::strcmp(word, "-h") == 0);
        if (help) {
            std::printf("%s%s\nSee the manual page: man %s\n", program.help, kCommonHelp, program_name(argv[0]));
            std::exit(std::fflush(stdout) == 0 ? 0 : 255);
        }
        if (std::strcmp(word, "--version") == 0) {
            std::printf("%s\n", program.version);
            std::exit(std::fflush(stdout) == 0 ? 0 : 255);
        }
    }
}

uint32_t g_link_failure = 0;   // the status of a failed link, until its report

const tool_program *g_program = nullptr;

constexpr const char *kCopyright = "Copyright (C) 2026 the tavwire developers";

}   // namespace

int tool_start(const tool_program &program, int argc, char **argv) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) std::exit(255);
    answer_help(program, argc, argv);
    g_program = &program;
    tool_switch_chars = "/-";
    set_vector(std::vector<char *>(argv, argv + argc));
    sys_console_probe();
    tool_status_guard();
    sys_catch_break(tool_on_break);
    sys_catch_termination(tool_on_terminate);
    pda_set_progressfn(tool_progress);
    sys_init_timezone();
    static bool wipe_registered = false;
    if (!wipe_registered) wipe_registered = std::atexit(tool_status_wipe_at_exit) == 0;
    return 0;
}

void tool_banner() {
    if (!tool_no_banner && g_program != nullptr) std::printf("%s. %s\n", g_program->version, kCopyright);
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

int tool_read_key() { return sys_read_key(tool_cancelled); }

uint32_t tool_link() {
    // Once linked, a termination signal ends the run the usual way, through
    // the unlink that closes the link and removes the port's lock file,
    // before it takes its course. The library holds it off for one exchange
    // at most; programs that wait on a person switch this off themselves.
    g_defer_termination = 1;
    g_link_failure = pda_machine_link(std::getenv("TAVDEV"), std::getenv("TAVBPS"), 9600, 'N', 8, 1);
    return g_link_failure;
}

bool tool_take_link_failure(uint32_t status) {
    if (status == 0 || status != g_link_failure) return false;
    g_link_failure = 0;
    return true;
}
