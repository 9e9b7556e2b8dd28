// taverase: deletes files on the device, one or several over one link. Only
// its plain arguments count, so its options (f and F are accepted and
// change nothing) may stand anywhere.
#include "batch.h"
#include "syserr.h"
#include "tool.h"

namespace {

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVERASE v0.30 build 109 (Rev:1.7)",
    .help =
        "Usage: taverase [options] NAME...\n"
        "Deletes files on the hand-held device. NAME is a device path such as\n"
        "'M:\\OLD.TXT' (quote the backslashes). Several names are deleted over one\n"
        "link; a name that fails is reported and the others go on, and the exit\n"
        "status is that of the first failure.\n"
        "\n"
        "Options (begin with / or -):\n"
        "  /F         accepted, no effect\n",
    .options = "/fF!:",
    .min_args = 1,
    .max_args = kToolAnyCount,
    .usage = "1 argument expected: the name of the file to delete\n",
};

uint32_t erase_one(char **args) { return pda_filedelete(args[0]); }

int erase_many(char **names, int count)
{
    uint32_t status = tool_link();
    if (status != 0) {
        tool_report_error(status, kToolLinkContext);
        return tool_exit_code(status);
    }
    status = tool_each_item(count, "deleted", [&](int i) { return std::string(names[i]); }, [&](int i) {
        const uint32_t deleted = pda_filedelete(names[i]);
        if (deleted != 0) {
            tool_report_error(deleted, "");
            tool_name_hint(deleted, names[i]);
        }
        return deleted;
    });
    pda_machine_unlink();
    return tool_exit_code(status);
}

} // namespace

int main(int argc, char **argv)
{
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    const int count = tool_argc - tool_optind;
    if (count > 1) return erase_many(tool_argv + tool_optind, count);
    return tool_one_request(nullptr, erase_one);
}
