// Matching of entry names against the name pattern of a listing path, as
// the lister filters what the device lists. Header-only, so that its unit
// test reaches it without the frame.
#pragma once

#include <cstring>
#include <vector>

namespace list_detail {

inline char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct Matcher {
    const char *pattern;
    const char *name;
    size_t pattern_len, name_len;
    bool name_has_dot;
    // Positions known not to match, so that runs of "*" cannot make the
    // search exponential.
    std::vector<bool> failed;

    bool at(size_t p, size_t n) {
        size_t key = p * (name_len + 1) + n;
        if (failed[key]) return false;
        bool ok = step(p, n);
        if (!ok) failed[key] = true;
        return ok;
    }

    bool step(size_t p, size_t n) {
        if (p == pattern_len) return n == name_len;
        char c = pattern[p];
        if (c == '*') {
            while (p < pattern_len && pattern[p] == '*') ++p;
            for (size_t k = n; k <= name_len; ++k)
                if (at(p, k)) return true;
            return false;
        }
        if (c == '?') {
            if (n == name_len || name[n] == '.') return at(p + 1, n);
            return at(p + 1, n + 1);
        }
        if (c == '.') {
            if (n < name_len && name[n] == '.') return at(p + 1, n + 1);
            if (n == name_len && !name_has_dot) return at(p + 1, n);
            return false;
        }
        return n < name_len && fold(name[n]) == fold(c) && at(p + 1, n + 1);
    }
};

}   // namespace list_detail

// True when name matches pattern, letters compared without regard to case:
// "*" matches any run of characters (dots included); "?" matches one
// character other than a dot and is passed over at a dot or at the end of
// the name; "." matches a dot, or the end of a name that has no dot at all.
inline bool list_name_matches(const char *pattern, const char *name) {
    // "*" and "*.*" match every name: the usual listing costs no search.
    if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return true;
    list_detail::Matcher m{pattern, name, std::strlen(pattern), std::strlen(name), std::strchr(name, '.') != nullptr,
                           {}};
    m.failed.assign((m.pattern_len + 1) * (m.name_len + 1), false);
    return m.at(0, 0);
}
