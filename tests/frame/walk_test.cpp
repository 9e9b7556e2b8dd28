/*
 * Checks the text handling of device paths: the split into folder and name, and comparison without
 * regard to ASCII case.
 */
#include <string>

#include <gtest/gtest.h>

#include "walk.h"

namespace {

TEST(DevicePath, SplitsAtTheLastBackslashElseTheDrive) {
    struct Row {
        const char *path, *folder, *name;
    };
    // Folder and name joined give the path back in every row. A backslash wins over a later colon:
    // "M:\A:B\C" splits before C, not after "A:".
    const Row rows[] = {
        {"M:\\DOCS\\*.TXT", "M:\\DOCS\\", "*.TXT"},
        {"M:\\*.*", "M:\\", "*.*"},
        {"M:\\", "M:\\", ""},
        {"M:*.TXT", "M:", "*.TXT"},
        {"M:", "M:", ""},
        {"*.TXT", "", "*.TXT"},
        {"\\A.TXT", "\\", "A.TXT"},
        {"M:\\A:B\\C", "M:\\A:B\\", "C"},
        {"", "", ""},
    };
    for (const Row &row : rows) {
        const tool_path_parts parts = tool_split_device_path(row.path);
        EXPECT_EQ(parts.folder, row.folder) << row.path;
        EXPECT_EQ(parts.name, row.name) << row.path;
    }
}

TEST(DevicePath, NamesMatchWithoutRegardToCase) {
    EXPECT_TRUE(tool_same_device_name("M:\\Docs\\a.txt", "m:\\DOCS\\A.TXT"));
    EXPECT_FALSE(tool_same_device_name("M:\\A.TXT", "M:\\A.TXT2"));
    EXPECT_FALSE(tool_same_device_name("M:\\\xe9.TXT", "M:\\\xc9.TXT"));   // letters beyond ASCII are the code page's
    // The key folds case as well, so names differing just in ASCII case share one key.
    EXPECT_EQ(tool_device_name_key("/M/Docs/a.txt"), "/M/DOCS/A.TXT");
}

}   // namespace
