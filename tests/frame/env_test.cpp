#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "tool.h"

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
    const char *value;   // nullptr: the variable is unset
    Words words;         // the words merged in; empty: the vector stays as it was
};

Words merged_words(const char *value) {
    if (value != nullptr) setenv("TAVTEST_OPT", value, 1);
    else unsetenv("TAVTEST_OPT");
    start_with({"prog", "arg", "/x"});
    tool_merge_env("TAVTEST_OPT");
    unsetenv("TAVTEST_OPT");
    Words all = vector_words();
    EXPECT_EQ(tool_argv[tool_argc], nullptr);
    EXPECT_GE(all.size(), 3u);
    EXPECT_EQ(all.front(), "prog");
    EXPECT_EQ(Words(all.end() - 2, all.end()), (Words{"arg", "/x"}));
    return Words(all.begin() + 1, all.end() - 2);
}

TEST(MergeEnv, SplitsWithQuotesAndBackslashes) {
    const SplitCase cases[] = {
        {nullptr, {}},
        {"", {}},
        {" \t\n ", {}},
        {"/w  /p", {"/w", "/p"}},
        {"\t/w\n-p ", {"/w", "-p"}},
        {"/W/P", {"/W/P"}},   // no split at "/" here
        {"a\rb", {"a\rb"}},   // CR is no separator
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"a b", {"a b"}},   // an open quote runs to the end
        {"\"\"", {""}},
        {"a\\\"b", {"a\"b"}},                  // 1 backslash: literal quote
        {"a\\\\\"b c\"", {"a\\b c"}},          // 2: one backslash, quote groups
        {"a\\\\\\\"b c", {"a\\\"b", "c"}},     // 3: one backslash and a literal quote
        {"\"a\\\\\\\\\" b", {"a\\\\", "b"}},   // 4: two backslashes, quote ends the group
        {"a\\b\\\\c\\", {"a\\b\\\\c\\"}},      // backslashes without a quote stand
        {"\"x\\\"y z\"", {"x\"y z"}},          // literal quote inside a group
    };
    for (const SplitCase &c : cases)
        EXPECT_EQ(merged_words(c.value), c.words) << (c.value != nullptr ? c.value : "(unset)");
}

TEST(MergeEnv, LaterMergesComeFirstAndRestartTheScan) {
    setenv("TAVOPT", "/a", 1);
    setenv("DIRCMD", "/d //", 1);
    start_with({"prog", "x", "/c"});
    tool_merge_env("TAVOPT");
    tool_merge_env("DIRCMD");
    unsetenv("TAVOPT");
    unsetenv("DIRCMD");
    EXPECT_EQ(vector_words(), (Words{"prog", "/d", "//", "/a", "x", "/c"}));

    // "//" from a merge ends the options: the words after it are plain.
    std::string letters;
    for (int c; (c = tool_getopt("/acd")) != -1;) letters += static_cast<char>(c);
    EXPECT_EQ(letters, "d");
    EXPECT_EQ(vector_words(), (Words{"prog", "/d", "/a", "x", "/c"}));
    EXPECT_EQ(tool_optind, 2);
}

}   // namespace
