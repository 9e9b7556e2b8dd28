// tavflags: shows the attribute flags of the device entries matching a name
// or pattern and sets or clears flags where an entry lacks the wanted state.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "syserr.h"
#include "tool.h"
#include "walk.h"

namespace {

uint32_t flag_of(char letter) {
    switch (letter) {
    case 'r':
    case 'R': return PDA_ATTR_READONLY;
    case 'h':
    case 'H': return PDA_ATTR_HIDDEN;
    case 's':
    case 'S': return PDA_ATTR_SYSTEM;
    case 'a':
    case 'A': return PDA_ATTR_MODIFIED;
    default: return 0;
    }
}

// Reports a name the device could not be sent whole (the pattern or a full
// entry name, longer than an entry record holds); the run's status.
uint32_t refuse_long_name(const std::string &name) {
    fprintf(stderr, "%s: name longer than %zu characters: %s\n", tool_argv[0], kToolLongestName,
            tool_shown(name, 2).c_str());
    return tav::kStatusTooLong;
}

// The record's name, bounded by its field even when the device left it
// unterminated.
std::string entry_name(const pda_finddata &entry) {
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

void print_entry(const pda_finddata &entry, const std::string &prefix) {
    int32_t a = entry.attrib;
    printf("  %s%s%s%s%s\t%s%c%s             \n", a & PDA_ATTR_READONLY ? "R" : " ", a & PDA_ATTR_HIDDEN ? "H" : " ",
           a & PDA_ATTR_MODIFIED ? "A" : " ", a & PDA_ATTR_SYSTEM ? "S" : " ", a & PDA_ATTR_DIRECTORY ? "D" : " ",
           tool_shown(prefix, 1).c_str(), prefix.empty() ? ' ' : '\\', tool_shown(entry_name(entry), 1).c_str());
}

int take_option(int letter) {
    if (letter == 's' || letter == 'S') fputs("Recursive setting of attributes not yet implemented\n", stdout);
    return 0;
}

// The option text and the help that describes it. Only "/" opens options,
// so that "-r" is a change argument.
const tool_program kProgram = {
    .version = "TAVFLAGS v0.30 build 110 (Rev:1.9)",
    .help =
        "Usage: tavflags [options] PATTERN [CHANGE...]\n"
        "       tavflags [options] CHANGE... PATTERN\n"
        "Shows the attribute flags of the hand-held device's entries that match\n"
        "PATTERN, a device path that may hold * and ? such as 'M:\\DOCS\\*.TXT'\n"
        "(quote it), and sets or clears flags where an entry lacks the wanted state.\n"
        "A CHANGE is +X to set or -X to clear the flag X: R read-only, H hidden,\n"
        "S system, A archive. Each entry is shown as its flags R H A S D and name.\n"
        "\n"
        "Options (begin with / only, so that -R is a change; // ends them):\n"
        "  /S         says that recursive setting is not implemented; the entries of\n"
        "             PATTERN's own folder are still shown and changed\n",
    .options = "/sS!:",
    .min_args = 1,
    .max_args = kToolAnyCount,
    .usage = "error minimum of 1 argument expected: name of file to view attributes of",
    .option = take_option,
    .switches = "/",
};

}   // namespace

int main(int argc, char **argv) {
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    char **args = tool_argv + tool_optind;
    int nargs = tool_argc - tool_optind;
    if (nargs >= 2 && (args[0][0] == '+' || args[0][0] == '-')) std::swap(args[0], args[nargs - 1]);
    uint32_t set_mask = 0, clear_mask = 0;
    for (int i = 1; i < nargs; i++) {
        if (args[i][0] == '+') set_mask |= flag_of(args[i][1]);
        else if (args[i][0] == '-') clear_mask |= flag_of(args[i][1]);
    }

    std::string pattern = args[0];
    if (!pattern.empty() && pattern.back() == '\\') pattern += "*.*";
    if (pattern.size() > kToolLongestName) return tool_exit_code(refuse_long_name(pattern));

    tool_link_session link(kToolLinkContext, true);   // unlinked after a failed link too
    if (!link) return link.exit_code();
    const tool_path_parts parts = tool_split_device_path(pattern);
    // Shown before each name: the folder without its last "\".
    std::string prefix = parts.folder;
    if (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
    uint32_t refused = 0;
    uint32_t status = tool_walk(pattern.c_str(), [&](const pda_finddata &found) {
        pda_finddata entry = found;
        int32_t a = entry.attrib;
        if ((a & set_mask) != set_mask || (a & clear_mask) != 0) {
            std::string full = parts.folder + entry_name(entry);
            if (full.size() > kToolLongestName) refused = refuse_long_name(full);
            else if (pda_file_change_attributes(full.c_str(), clear_mask, set_mask) == 0)
                entry.attrib = (a | set_mask) & ~clear_mask;
        }
        print_entry(entry, prefix);
        // A termination signal, held off while linked, ends the run after
        // this entry; Ctrl-C leaves the run going as it always has.
        return !tool_terminating;
    });
    if (status != 0) {
        tool_report_error(status, "");
        tool_name_hint(status, pattern.c_str());
        if (tool_named_nothing(status)) tool_backslash_hint(args[0]);
    } else {
        status = refused;
    }
    return link.conclude(status);
}
