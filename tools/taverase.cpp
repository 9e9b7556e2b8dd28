// taverase: deletes files on the device: names, and every file a pattern
// names, over one link. Only its plain arguments count, so its options (f
// and F are accepted and change nothing) may stand anywhere.
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "syserr.h"
#include "tool.h"

namespace {

bool g_dry_run = false;   // --dry-run

enum : int { kDryRun = kToolLongOnly };

int take_option(int letter) {
    if (letter == kDryRun) g_dry_run = true;
    return 0;   // f, F and "/" are accepted and change nothing
}

constexpr tool_long_option kLongOptions[] = {
    {"dry-run", kDryRun, false},
    {},
};

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVERASE v0.30 build 109 (Rev:1.7)",
    .help =
        "Usage: taverase [options] NAME...\n"
        "Deletes files on the hand-held device. NAME is a device path such as\n"
        "'M:\\OLD.TXT' (quote the backslashes), or a pattern such as\n"
        "'M:\\PHOTOS\\*.JPG', which names every file (no folder) that tavlist shows\n"
        "for it. Several names are deleted over one link; a name that fails is\n"
        "reported and the others go on, and the exit status is that of the first\n"
        "failure.\n"
        "\n"
        "Options (begin with / or -):\n"
        "  --dry-run  link and list, say which files would be deleted, delete none\n"
        "  /F         accepted, no effect\n",
    .options = "/fF!:",
    .min_args = 1,
    .max_args = kToolAnyCount,
    .usage = "1 argument expected: the name of the file to delete\n",
    .option = take_option,
    .longs = kLongOptions,
};

uint32_t erase_one(char **args) { return pda_filedelete(args[0]); }

// A name the device would delete in a dry run: one it describes as a file.
uint32_t check_erasable(const std::string &name) {
    pda_finddata entry{};
    uint32_t status = pda_file_getdata(name.c_str(), &entry);
    if (status == 0 && (entry.attrib & PDA_ATTR_DIRECTORY)) {
        tool_note("%s is a folder: taverase deletes files", tool_shown(name, 2).c_str());
        return tav::sys_status_from_errno(EISDIR);
    }
    if (status != 0) {
        tool_report_error(status, "");
        tool_name_hint(status, name.c_str());
    }
    return status;
}

uint32_t erase_item(const tool_match &item, bool listed) {
    if (g_dry_run) {
        const uint32_t status = listed ? 0 : check_erasable(item.path);
        if (status == 0) std::printf("%s\n", tool_shown(item.path, 1).c_str());
        return status;
    }
    const uint32_t deleted = pda_filedelete(item.path.c_str());
    if (deleted != 0) {
        tool_report_error(deleted, "");
        tool_name_hint(deleted, item.path.c_str());
    }
    return deleted;
}

// The names and the files each pattern names, deleted over one link.
int erase_many(char **names, int count) {
    tool_link_session link;
    if (!link) return link.exit_code();
    std::vector<tool_match> items;
    std::vector<bool> listed;   // a match of a pattern: the device described it as a file
    uint32_t first = 0;
    for (int i = 0; i < count && !tool_cancelled; ++i) {
        if (!tool_is_pattern(names[i])) {
            items.push_back({names[i], {}});
            listed.push_back(false);
            continue;
        }
        const uint32_t status = tool_list_matches(names[i], items);
        if (first == 0) first = status;
        listed.resize(items.size(), true);
    }
    std::vector<uint32_t> statuses(items.size(), tav::kStatusInterrupted);
    const tool_tally tally = tool_each_item(
        static_cast<int>(items.size()), "deleted", [&](int i) { return items[static_cast<size_t>(i)].path; },
        [&](int i) {
            return statuses[static_cast<size_t>(i)] =
                       erase_item(items[static_cast<size_t>(i)], listed[static_cast<size_t>(i)]);
        });
    if (g_dry_run) tool_summary(tally, "deleted", true);
    for (size_t i = 0; i < items.size(); ++i)
        if (!listed[i] && (statuses[i] == 0 || tool_named_nothing(statuses[i])))
            tool_backslash_hint(items[i].path.c_str());
    if (first == 0) first = tally.first;
    if (first == 0 && tool_cancelled) first = tav::kStatusInterrupted;
    return link.conclude(first);
}

}   // namespace

int main(int argc, char **argv) {
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    char **names = tool_argv + tool_optind;
    const int count = tool_argc - tool_optind;
    if (count > 1 || g_dry_run || tool_is_pattern(names[0])) return erase_many(names, count);
    return tool_one_request(nullptr, erase_one, true);
}
