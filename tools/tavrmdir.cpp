// tavrmdir: removes one directory on the device.
#include "tool.h"

namespace {

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVRMDIR v0.30 build 110 (Rev:1.7)",
    .help =
        "Usage: tavrmdir [options] DIRECTORY\n"
        "Removes one empty directory from the hand-held device. DIRECTORY is a\n"
        "device path such as 'M:\\DOCS' (quote the backslashes).\n"
        "\n"
        "Options (begin with / or -):\n",
    .options = "/!:",
    .min_args = 1,
    .max_args = 1,
    .usage = "1 argument expected\n",
};

}   // namespace

int main(int argc, char **argv) {
    return tool_run_one_request(
        kProgram, "\t1 directory removed\n", [](char **args) { return pda_dir_remove(args[0]); }, argc, argv);
}
