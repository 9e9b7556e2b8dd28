// The name-pattern rules of tavlist's listing filter.
#include <gtest/gtest.h>

#include "../../frame/pattern.h"

namespace {

struct PatternCase {
    const char *pattern;
    const char *name;
    bool matches;
};

TEST(TavlistPattern, RulesTable) {
    const PatternCase cases[] = {
        {"*.*", "README.TXT", true},
        {"*.*", "NOTES", true},   // "." also matches the end of a dotless name
        {"*.*", "X.TAR.GZ", true},
        {"*.", "NOTES", true},
        {"*.", "README.TXT", false},
        {"*.", "A.", true},
        {"A?.TXT", "AB.TXT", true},
        {"A?.TXT", "A.TXT", true},   // "?" is passed over at a dot
        {"A?.TXT", "ABC.TXT", false},
        {"A??", "A", true},   // ...and at the end of the name
        {"?", ".", false},
        {"*.TXT", "readme.txt", true},   // case does not matter
        {"read*", "README.TXT", true},
        {"*", "", true},
        {"*.*", "", true},
        {"*", ".PROFILE", true},
        {"", "", true},
        {"", "A", false},
        {"A", "", false},
        {"*.TXT", "A.TXT.BAK", false},
        {"*.BAK", "A.TXT.BAK", true},   // "*" runs across dots
        {"**.TXT", "A.TXT", true},
        {"*A*A*A*A*A*A*A*A*B", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
        {"100%.TXT", "100%.TXT", true},
        {"A.B", "AB", false},   // "." at a letter of a dotless name fails
        {"AB.", "AB", true},
        {"AB.", "AB.C", false},
    };
    for (const PatternCase &c : cases)
        EXPECT_EQ(list_name_matches(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
}

}   // namespace
