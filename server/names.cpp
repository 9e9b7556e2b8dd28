#include "names.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// With an unopened descriptor this is a plain copy. When it returns false, out still has its old
// value, because it is assigned only after the whole input went through.
bool convert(iconv_t cd, const std::string &in, std::string &out) {
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out = in;
        return true;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> buf(in.size() * 4 + 8);
    char *src = const_cast<char *>(in.data());
    size_t src_left = in.size();
    char *dst = buf.data();
    size_t dst_left = buf.size();
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
    // A call without input writes what a stateful code page still holds back, so it has to precede
    // the length calculation.
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
    out.assign(buf.data(), static_cast<size_t>(dst - buf.data()));
    return true;
}

// Glob with '*' for any run and '?' for one character, or for none at the
// end of the name or before a '.'.
bool glob(const std::u32string &p, const std::u32string &s) {
    // match[j]: p[0..i) matches s[0..j)
    std::vector<char> match(s.size() + 1, 0), next(s.size() + 1);
    match[0] = 1;
    for (size_t i = 0; i < p.size(); ++i) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t j = 0; j <= s.size(); ++j) {
            if (p[i] == U'*') {
                // The star takes nothing (match[j]) or one more character (next[j - 1]), so j must
                // run upwards.
                next[j] = match[j] || (j > 0 && next[j - 1]);
            } else if (p[i] == U'?') {
                // For "a?" against "a", match[1] is set and j is at the end, so next[1] is set
                // without using a character.
                next[j] = (j > 0 && match[j - 1]) || (match[j] && (j == s.size() || s[j] == U'.'));
            } else {
                next[j] = j > 0 && match[j - 1] && s[j - 1] == p[i];
            }
        }
        match.swap(next);
    }
    return match[s.size()];
}

}   // namespace

void names_open(Names &names, uint32_t codepage) {
    std::string cp = "CP" + std::to_string(codepage);
    names.to_host = iconv_open("UTF-8", cp.c_str());
    names.to_device = iconv_open(cp.c_str(), "UTF-8");
    // Both or neither: with a single converter, names would be converted one way and copied the
    // other.
    if (names.to_host == reinterpret_cast<iconv_t>(-1) || names.to_device == reinterpret_cast<iconv_t>(-1))
        names_close(names);
}

void names_close(Names &names) {
    for (iconv_t *cd : {&names.to_host, &names.to_device}) {
        if (*cd != reinterpret_cast<iconv_t>(-1)) iconv_close(*cd);
        *cd = reinterpret_cast<iconv_t>(-1);
    }
}

bool names_to_host(Names &names, const std::string &device, std::string &host) {
    return convert(names.to_host, device, host);
}

bool names_to_device(Names &names, const std::string &host, std::string &device) {
    return convert(names.to_device, host, device);
}

// mbrtowc decodes by the LC_CTYPE locale, so UTF-8 input needs a UTF-8 locale to be set.
std::u32string names_fold(const std::string &utf8) {
    std::u32string out;
    mbstate_t st{};
    size_t i = 0;
    while (i < utf8.size()) {
        wchar_t wc;
        size_t n = mbrtowc(&wc, utf8.data() + i, utf8.size() - i, &st);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            // A byte that is no character stands for itself, apart from all characters.
            out += static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(utf8[i]));
            // The state is unspecified after an error, so decoding starts afresh at the next byte.
            st = mbstate_t{};
            ++i;
            continue;
        }
        out += static_cast<char32_t>(towlower(static_cast<wint_t>(wc)));
        i += n;
    }
    return out;
}

bool names_match(const std::u32string &pattern, const std::u32string &name) {
    if (pattern == U"*" || pattern == U"*.*") return true;
    bool has_dot = name.find(U'.') != std::u32string::npos;
    if (!pattern.empty() && pattern.back() == U'.') {
        // Drops the whole run of dots: "a*.." is matched as "a*", and dots alone as the empty
        // pattern.
        size_t end = pattern.find_last_not_of(U'.');
        return !has_dot && glob(pattern.substr(0, end == std::u32string::npos ? 0 : end + 1), name);
    }
    if (glob(pattern, name)) return true;
    size_t n = pattern.size();
    // For "x.*" against "x" the glob above fails for want of a dot; the remaining "x" then
    // matches.
    return !has_dot && n >= 2 && pattern[n - 2] == U'.' && pattern[n - 1] == U'*' &&
           glob(pattern.substr(0, n - 2), name);
}
