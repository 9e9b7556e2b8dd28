// The frame every tavwire program is built on: start-up, options, progress
// display, error reports and exit codes.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "pda.h"

// A GNU long form ("--name", "--name=VALUE", or "--name VALUE" where it
// takes a value) and the letter it stands for; options that have only a
// long form take letters from kToolLongOnly on. A list ends with {}.
struct tool_long_option {
    const char *name = nullptr;
    int letter = 0;
    bool argument = false;
};
inline constexpr int kToolLongOnly = 256;

// What a program declares to the frame, beside its option text: the frame
// runs the start of every run from it.
struct tool_program {
    const char *version;      // the banner's first part, and --version
    const char *help;         // usage and the program's own options, for --help
    const char *options;      // option letters for tool_getopt
    int min_args, max_args;   // how many plain arguments a run takes
    const char *usage;        // written when their count is wrong; the run then ends with 5
    // A letter of the program's own, its argument in tool_optarg: 0, or the
    // exit code that ends the run. Null: every letter is accepted and changes nothing.
    int (*option)(int letter) = nullptr;
    const char *switches = "/-";               // the characters that open an option word
    const char *env = nullptr;                 // a variable merged after TAVOPT, its words first (tavlist: DIRCMD)
    const tool_long_option *longs = nullptr;   // the long forms of the program's own options
    // It changes what its device paths name (taverase, tavmove): a path
    // that lost its backslashes to the shell gets its hint after a success
    // too, not only when it named nothing.
    bool changes_named = false;
};
inline constexpr int kToolGoOn = -1;
inline constexpr int kToolAnyCount = 1 << 30;   // max_args of a program without an upper bound
// The context of a failed link's report in most programs.
inline constexpr const char *kToolLinkContext = "opening the comport/comlink";

extern int tool_argc;
extern char **tool_argv;    // the argument vector (argv[0] = program name)
extern int tool_optind;     // scan index; after the scan: first plain argument
extern char *tool_optarg;   // argument of the letter just returned
extern int tool_show_progress, tool_no_banner, tool_newline_pending;
extern const char *
    tool_switch_chars;   // characters that open an option word: "/-" after tool_start, the program's own for its scan (tavflags: "/")
extern volatile sig_atomic_t tool_cancelled;
extern volatile sig_atomic_t tool_terminating;   // SIGTERM, SIGHUP or SIGPIPE that arrived; 0 when none
// PDA_PG_DESYNC reports so far: a transfer made while the count rose is
// checked before it counts (the display shows nothing for them). Counted on
// the thread on the line, read by others (the mount's).
extern std::atomic<unsigned long> tool_desync_reports;

// The start of a run as the program declares it: tool_start, the merge of
// TAVOPT (and program.env), the option scan (the common option "!"; a
// rejected option ends the run with 1), the banner and the count of plain
// arguments. kToolGoOn with the plain arguments at tool_argv[tool_optind]
// on, else the exit code to end with.
int tool_begin(const tool_program &program, int argc, char **argv);
// The run of a program that makes one request of the device with its plain
// arguments: tool_begin, the link, call, `done` on success (null: nothing),
// the unlink; the exit code.
int tool_run_one_request(const tool_program &program, const char *done, uint32_t (*call)(char **args), int argc,
                         char **argv);
// The same run after tool_begin; `changes_named` as in tool_program.
int tool_one_request(const char *done, uint32_t (*call)(char **args), bool changes_named = false);
// tavmove and tavdup: a first name that is a pattern and a second that names
// a device folder take every file the pattern names into that folder under
// its own name, `each` (from, to) for each, over one link: each failure
// reported, the first one's exit code, and "\tN files VERB". Any other
// pair of names makes the one request as before.
int tool_each_into_folder(const char *done, uint32_t (*call)(char **args), const char *verb,
                          uint32_t (*each)(const char *from, const char *to), bool changes_named = false);
int tool_start(
    const tool_program &program, int argc,
    char **
        argv);   // answers --help/-h//? and --version and exits; else builds the vector from argv, installs SIGINT/SIGQUIT handler tool_on_break, pda_set_progressfn(tool_progress), tzset(); returns 0
void tool_merge_env(const char *variable);   // merges TAVOPT / DIRCMD words (program name, env words, previous args)
// The permuting scanner: a letter (or a long-only option's number), '?'
// (its message already written), or -1. Long forms ("--name") are taken in
// every program, the program's own from `longs` and the frame's common ones
// (--no-banner, --no-progress, --quiet), which it handles itself; a name may
// be cut short where no other begins the same.
int tool_getopt(const char *optstring, const tool_long_option *longs = nullptr);
int tool_option(const char *arg);   // the common option "!" (Q/V)
void tool_banner();   // "%s. %s\n" with the program's version and the project's copyright line, unless tool_no_banner
void tool_on_break(int sig);
// SIGTERM and SIGHUP: while termination is deferred they request a cancel,
// so that the run stops at the next chunk or record and ends the usual way,
// and tool_exit_code then lets the signal take its default action; at any
// other time they take it at once. A signal already held stays held when
// deferring ends.
void tool_on_terminate(int sig);
void tool_defer_termination(bool on);
int tool_read_key();   // a byte of a person's answer on stdin; -1 at its end or once Ctrl-C or a termination signal came
void tool_progress(int32_t code, int32_t value);
void tool_clear_line();
void tool_report_error(uint32_t status, const char *context);   // context may be nullptr
// "PROGRAM: TEXT\n" on stderr, into a pipe too: the plain messages of runs
// whose output has no fixed form (several files). On a terminal the status
// line is wiped first.
void tool_note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void tool_vnote(const char *format, va_list args);
int tool_exit_code(uint32_t status);         // a termination signal held off ends the process here
bool tool_is_link_status(uint32_t status);   // the link's or the device's own number, not a system error number
bool tool_answer_lost(uint32_t status);   // a time-out or a garbled answer: the device may have carried the request out
bool tool_link_error_text(uint32_t status,
                          std::string &text);   // its text by pda_machine_get_error; false when none came
uint32_t tool_link();                           // pda_machine_link(getenv("TAVDEV"), getenv("TAVBPS"), 9600, 'N', 8, 1)
bool tool_take_link_failure(uint32_t status);   // true once for the status of the failed link: its report is being made

// The link of a run: linked as it is made, a failed link reported with
// `context` (unlinked too where the program's rule says so); the unlink
// comes before the exit code is taken, and at the latest when it goes. A
// run that holds PC files of its own (a temporary file) returns its status
// instead, so that they go with the session before the exit code, which may
// end the process by a signal that came meanwhile.
//     tool_link_session link;
//     if (!link) return link.exit_code();
//     ...
//     return link.conclude(status);
struct tool_link_session {
    explicit tool_link_session(const char *context = kToolLinkContext, bool unlink_failed = false);
    ~tool_link_session();
    tool_link_session(const tool_link_session &) = delete;
    tool_link_session &operator=(const tool_link_session &) = delete;
    explicit operator bool() const { return status == 0; }
    int exit_code();                 // the failed link's
    int conclude(uint32_t result);   // unlinks; the exit code of the run's status
    const uint32_t status;           // of the link

private:
    void unlink_once();
    bool unlink_failed_, done_ = false;
};

// Help meant only for people, on a terminal; into a pipe or file nothing,
// unless TAVHINTS=always asks for the lines that name causes there too
// (the logs of scheduled runs).
bool tool_is_terminal(int fd);
bool tool_hints_shown();                                 // hints go to stderr: a terminal, or TAVHINTS=always
int tool_terminal_columns(int fd);                       // the width of the terminal fd; 80 when it does not say
std::string tool_shown(std::string_view text, int fd);   // control characters as "?" when fd is a terminal
void tool_hint(const char *format, ...)
    __attribute__((format(printf, 1, 2)));      // "PROGRAM: TEXT\n" where hints are shown
void tool_option_hint(const char *word);        // after "invalid option": a word naming a PC path belongs after "--"
void tool_link_hint(uint32_t status);           // after a failed link's report: the port's path and the reason
std::string tool_error_text(uint32_t status);   // a status's text for a hint (asks the device for its own numbers)
void tool_help_hint();                          // after an option error: "Try 'PROGRAM --help' for more information."
// The cause that a failed request's status leaves unsaid, when the device
// path it named shows it: a character the device's code page lacks, a drive
// the device does not have (which takes the drive list from the device, once
// a run). Empty when the name shows none.
std::string tool_name_cause(uint32_t status, const char *name);
bool tool_name_hint(uint32_t status,
                    const char *name);       // "PROGRAM: NAME: CAUSE" where hints are shown; true when written
bool tool_drive_missing(const char *path);   // path begins with a drive ("X:") that the device's drive list lacks
bool tool_named_nothing(uint32_t status);    // the device has no such file or folder
// After a run's own report, where hints are shown: a device path of a drive
// with no "\" after it ("M:DOCSUP3.BIN") is most likely what the shell left
// of an unquoted one. The hint names the path as it probably was, from the
// device's folders that begin it: "the shell removes unquoted backslashes:
// quote device paths, 'M:\DOCS\UP3.BIN'". Callers give it when the path named
// nothing, and (taverase, tavput, tavmove) when the run changed something
// under it.
void tool_backslash_hint(const char *path);
std::string tool_port_path();     // the device TAVDEV names, links resolved: what a mount names as its source
std::string tool_port_holder();   // "PROGRAM (PID n)" of the port's lock file (and a mount's folder), or empty
// What follows the status text while a run over several files lasts, and
// how that run learns how far each transfer has come; nullptr: nothing. The
// status line knows the run only through this.
struct tool_status_follower {
    void (*transfer)(int32_t percent);
    std::string (*text)(size_t room);   // at most `room` columns; empty: nothing
};
void tool_status_follow(const tool_status_follower *follower);
bool tool_status_make_room();   // on a terminal: wipes the status line before output that starts a line without the line printer (a wide row), so that the wipe at the row's end erases nothing of it; true when there was one to wipe
void tool_status_trim();   // on a terminal: wipes a status line that a run's progress made longer than the texts written over it
void tool_status_settle();         // on a terminal: draws the progress text the throttle held back
void tool_status_line_ended();     // on a terminal: a full line has replaced the status line
void tool_status_wipe_at_exit();   // on a terminal: wipes the status line (tool_start registers it with atexit)
void tool_status_guard();   // on a terminal: every other text on stderr first wipes what of the status line it would not cover (tool_start sets it up)
