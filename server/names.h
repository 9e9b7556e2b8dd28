// Device names: code page conversion, case folding and wildcard patterns.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>

struct Names {
    iconv_t to_host = reinterpret_cast<iconv_t>(-1);     // device code page -> UTF-8
    iconv_t to_device = reinterpret_cast<iconv_t>(-1);   // UTF-8 -> device code page
};

// Opens the converters for "CP<codepage>"; without them names pass unchanged.
void names_open(Names &names, uint32_t codepage);
void names_close(Names &names);

// false when the name has no form on the other side.
bool names_to_host(Names &names, const std::string &device, std::string &host);
bool names_to_device(Names &names, const std::string &host, std::string &device);

// A host name folded for comparison without regard to case.
std::u32string names_fold(const std::string &utf8);

// DOS wildcard match of folded texts: "*" and "*.*" match every name, a
// pattern ending in "." only names without an extension, "?" one character or
// none at the end of a part, "X.*" also X itself.
bool names_match(const std::u32string &pattern, const std::u32string &name);
