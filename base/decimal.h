// Decimal numbers as the library reads them everywhere: in the device's
// replies and in the environment.
#pragma once

#include <cstdint>

namespace tav {

// Leading blanks and tabs, an optional sign, digits up to the first
// non-digit; saturates at the ends of int32_t. No digits read as 0.
inline int32_t parse_decimal(const char *text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

}   // namespace tav
