// taverase: deletes one file on the device. Only its plain arguments count,
// so its options (f and F are accepted and change nothing) may stand anywhere.
#include "tool.h"

namespace {

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVERASE v0.30 build 109 (Rev:1.7)",
    .help =
        "Usage: taverase [options] NAME\n"
        "Deletes one file on the hand-held device. NAME is a device path such as\n"
        "'M:\\OLD.TXT' (quote the backslashes).\n"
        "\n"
        "Options (begin with / or -):\n"
        "  /F         accepted, no effect\n",
    .options = "/fF!:",
    .min_args = 1,
    .max_args = 1,
    .usage = "1 argument expected: the name of the file to delete\n",
};

} // namespace

int main(int argc, char **argv)
{
    return tool_run_one_request(kProgram, nullptr,
                                [](char **args) { return pda_filedelete(args[0]); }, argc, argv);
}
