/* Prints the library's version, through the header's installed name. */
#include <stdio.h>
#include <tavwire/pda.h>

int main(void) {
    char version[32];
    if (pda_query_capability(PDA_CAP_VERSION, version, (int32_t)sizeof version) != 0) return 1;
    puts(version);
    return 0;
}
