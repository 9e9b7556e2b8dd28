// taverase counts only its plain arguments: options may stand anywhere.
#include "one_device.h"

using namespace onedev;

namespace {

// The text stops before the full stop because after_banner adds ". " itself when it checks the
// start of the output.
const char *kVersion = "TAVERASE v0.30 build 109 (Rev:1.7)";

TEST(Taverase, DeletesWithOptionsAnywhere) {
    struct Case {
        std::vector<std::string> args;
        Env env;
        bool progress;
    };
    const Case cases[] = {
        {{"M:\\A.TXT"}, {}, true},           {{"/f", "M:\\A.TXT"}, {}, true},
        {{"M:\\A.TXT", "-F"}, {}, true},     {{"M:\\A.TXT"}, {{"TAVOPT", "/!Q"}}, false},
        {{"/f/!Q", "M:\\A.TXT"}, {}, false},
    };
    Device dev;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The file is written anew for each case, because the run before it deleted it on the same
        // device.
        write_file(dev.m + "/A.TXT", "x");
        auto r = dev.run("taverase", c.args, c.env);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(after_banner(r.out, kVersion), "");
        // A case with /!Q, from TAVOPT or joined to /f, must still delete the file but without the
        // "Deleting" text.
        EXPECT_EQ(r.err.find("Deleting") != std::string::npos, c.progress) << r.err;
        EXPECT_FALSE(exists(dev.m + "/A.TXT"));
    }
}

}   // namespace
