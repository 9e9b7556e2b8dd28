/*
 * TZ must be settled before tzset() derives the zone from it.
 */
#include "posix/sys.h"

#include <cstdlib>
#include <ctime>

void sys_init_timezone() {
    const char *tz = std::getenv("TZ");
    if (tz == nullptr || *tz == '\0') setenv("TZ", "UTC0", 1);
    tzset();
}
