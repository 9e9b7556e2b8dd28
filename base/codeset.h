// The iconv names of the two character sets that names pass between: the
// PC's (the locale's) and the device's code page. Header-only, so that the
// library's translation and the programs' hints name the same sets.
#pragma once

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <string>

namespace tav {

// The character set of the environment's locale, read without changing the
// process's own locale. The C and POSIX locales name plain ASCII, yet names
// on disk are UTF-8 whatever a script's locale says: there UTF-8 is taken,
// as modern Linux programs do.
inline std::string pc_codeset() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (locale == nullptr) return "UTF-8";
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    if (codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII") return "UTF-8";
    return codeset;
}

// The device's code page n is the character set "CP<n>".
inline std::string device_codeset(uint32_t codepage) { return "CP" + std::to_string(codepage); }

}   // namespace tav
