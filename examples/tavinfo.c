/* tavinfo: links to the device named by TAVDEV (or the first argument) and
 * prints what it reports about itself. Uses nothing but pda.h. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pda.h"

/* Main scans the arguments twice, first for help or version, then for the port, and then links,
   queries and prints. The report goes to stdout, while link progress and errors go to stderr, so
   redirected output holds only the report. The exit status is 0 on success, 1 for a bad option or
   failed link, 5 for too many arguments and 255 when help or version text cannot be flushed. */
static const char help[] =
    "Usage: tavinfo [PORT]\n"
    "Links to the hand-held device on the serial port PORT (default: TAVDEV,\n"
    "else COM2) and prints the library's version and what the device reports\n"
    "about itself: its text, highest bit rate, largest frame, code page and\n"
    "size unit.\n"
    "\n"
    "  --help, -h, /?  show this text;  --version  show the version\n"
    "  --         ends the options: a PORT that begins with \"-\" goes after it\n"
    "\n"
    "See the manual page: man tavinfo\n";

static void show_progress(int32_t code, int32_t value) {
    if (code == PDA_PG_SPEED) fprintf(stderr, "link speed %ld bit/s\n", (long)value);
}

/* A command-line error: the message, a pointer to --help, exit status 1
 * for an option and 5 for the count of arguments, as the other programs. */
static int usage_error(const char *format, const char *word, int code) {
    fputs("tavinfo: ", stderr);
    /* The format must hold exactly one %s, which takes the offending word. */
    fprintf(stderr, format, word);
    fputs("\nTry 'tavinfo --help' for more information.\n", stderr);
    return code;
}

int main(int argc, char **argv) {
    const char *port = NULL;
    char text[256];
    char version[16];
    int32_t max_bps = 0;
    uint16_t max_frame = 0;
    uint32_t codepage = 0;
    uint8_t unit = 0;
    uint32_t status;
    int i, options = 1;

    /* --help and --version win wherever they stand before "--". */
    for (i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "/?") == 0) {
            fputs(help, stdout);
            /* Buffered output may fail only when flushed, for example on a full disk, so the flush
               decides the exit status. */
            return fflush(stdout) == 0 ? 0 : 255;
        }
        if (strcmp(argv[i], "--version") == 0) {
            /* The library's own version text needs no link. */
            pda_query_capability(PDA_CAP_VERSION, version, (int32_t)sizeof version);
            printf("tavinfo %s\n", version);
            return fflush(stdout) == 0 ? 0 : 255;
        }
    }
    for (i = 1; i < argc; ++i) {
        const char *word = argv[i];
        /* Only the first "--" ends the options: in "-- -x" the port is "-x". A lone "-" counts as
           a port. */
        if (options && strcmp(word, "--") == 0) options = 0;
        else if (options && word[0] == '-' && word[1] != '\0') return usage_error("invalid option `%s'", word, 1);
        else if (port == NULL) port = word;
        else return usage_error("too many arguments (one port at most): %s", word, 5);
    }
    /* An argument wins over TAVDEV; with neither, port stays null and the error message below says
       COM2. */
    if (port == NULL) port = getenv("TAVDEV");

    /* Set before linking, so that speed reports made during the link are shown. */
    pda_set_progressfn(show_progress);
    status = pda_machine_link(port, getenv("TAVBPS"), 9600, 'N', 8, 1);
    if (status != 0) {
        /* Statuses below 0x10001 are shown by number even when a text was found: 2 gives "system
           error 2". */
        if (pda_machine_get_error((int32_t)status, text) != 0 || status < 0x10001u)
            snprintf(text, sizeof text, "system error %lu", (unsigned long)status);
        fprintf(stderr, "tavinfo: cannot link to %s: %s\n", port ? port : "COM2", text);
        return 1;
    }
    pda_query_capability(PDA_CAP_VERSION, version, (int32_t)sizeof version);
    /* Each size must match its variable's type: 4, 2 or 1 bytes. */
    pda_query_capability(PDA_CAP_MAXBPS, &max_bps, 4);
    pda_query_capability(PDA_CAP_MAXFRAME, &max_frame, 2);
    pda_query_capability(PDA_CAP_CODEPAGE, &codepage, 4);
    pda_query_capability(PDA_CAP_SIZEUNIT, &unit, 1);
    pda_query_capability(PDA_CAP_TEXT1, text, (int32_t)sizeof text);

    printf("library:        %s\n", version);
    printf("device:         %s\n", text);
    printf("maximum speed:  %ld bit/s\n", (long)max_bps);
    printf("largest frame:  %u bytes\n", (unsigned)max_frame);
    printf("code page:      %lu\n", (unsigned long)codepage);
    printf("size unit:      %u\n", (unsigned)unit);
    pda_machine_unlink();
    return 0;
}
