// The frame every tavwire program is built on: start-up, options, progress
// display, error reports and exit codes.
#pragma once

#include <csignal>
#include <cstdint>

#include "pda.h"

extern const char *tool_version;          // defined by each program's source
extern int tool_argc; extern char **tool_argv;   // the argument vector (argv[0] = program name)
extern int tool_optind;                   // scan index; after the scan: first plain argument
extern char *tool_optarg;                 // argument of the letter just returned
extern int tool_show_progress, tool_no_banner, tool_newline_pending;
extern const char *tool_switch_chars;    // characters that open an option word: "/-" after tool_start; tavflags narrows it to "/"
extern volatile sig_atomic_t tool_cancelled;
extern volatile sig_atomic_t tool_terminating;   // SIGTERM or SIGHUP that arrived; 0 when none

int  tool_start(int argc, char **argv);   // builds the vector from argv, installs SIGINT/SIGQUIT handler tool_on_break, pda_set_progressfn(tool_progress), tzset(); returns 0
void tool_merge_env(const char *variable);   // merges TAVOPT / DIRCMD words (program name, env words, previous args)
int  tool_getopt(const char *optstring);  // permuting scanner: letter, '?' (message already written), or -1
int  tool_option(const char *arg);        // the common option "!" (Q/V)
void tool_banner();                       // "%s. %s\n" with tool_version and the project's copyright line, unless tool_no_banner
void tool_on_break(int sig);
// SIGTERM and SIGHUP: while termination is deferred they request a cancel,
// so that the run stops at the next chunk or record and ends the usual way,
// and tool_exit_code then lets the signal take its default action; at any
// other time they take it at once. A signal already held stays held when
// deferring ends.
void tool_on_terminate(int sig);
void tool_defer_termination(bool on);
void tool_progress(int32_t code, int32_t value);
void tool_clear_line();
void tool_report_error(uint32_t status, const char *context);   // context may be nullptr
int  tool_exit_code(uint32_t status);     // a termination signal held off ends the process here
uint32_t tool_link();                     // pda_machine_link(getenv("TAVDEV"), getenv("TAVBPS"), 9600, 'N', 8, 1)
