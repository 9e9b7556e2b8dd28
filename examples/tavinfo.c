/* tavinfo: links to the device named by TAVDEV (or the first argument) and
 * prints what it reports about itself. Uses nothing but pda.h. */
#include <stdio.h>
#include <stdlib.h>

#include "pda.h"

static void show_progress(int32_t code, int32_t value)
{
    if (code == PDA_PG_SPEED)
        fprintf(stderr, "link speed %ld bit/s\n", (long)value);
}

int main(int argc, char **argv)
{
    const char *port = argc > 1 ? argv[1] : getenv("TAVDEV");
    char text[256];
    char version[16];
    int32_t max_bps = 0;
    uint16_t max_frame = 0;
    uint32_t codepage = 0;
    uint8_t unit = 0;
    uint32_t status;

    pda_set_progressfn(show_progress);
    status = pda_machine_link(port, getenv("TAVBPS"), 9600, 'N', 8, 1);
    if (status != 0) {
        if (pda_machine_get_error((int32_t)status, text) != 0 || status < 0x10001u)
            snprintf(text, sizeof text, "system error %lu", (unsigned long)status);
        fprintf(stderr, "tavinfo: cannot link to %s: %s\n", port ? port : "COM2", text);
        return 1;
    }
    pda_query_capability(PDA_CAP_VERSION, version, (int32_t)sizeof version);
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
