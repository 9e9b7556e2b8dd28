// tavmkdir: makes one directory on the device.
#include "tool.h"

namespace {

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVMKDIR v0.30 build 110 (Rev:1.7)",
    .help =
        "Usage: tavmkdir [options] DIRECTORY\n"
        "Makes one directory on the hand-held device. DIRECTORY is a device path\n"
        "such as 'M:\\DOCS' (quote the backslashes).\n"
        "\n"
        "Options (begin with / or -):\n",
    .options = "/!:",
    .min_args = 1,
    .max_args = 1,
    .usage = "1 argument expected: the directory to create\n",
};

}   // namespace

int main(int argc, char **argv) {
    return tool_run_one_request(
        kProgram, "\t1 directory created\n", [](char **args) { return pda_dir_make(args[0]); }, argc, argv);
}
