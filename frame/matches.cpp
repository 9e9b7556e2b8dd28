// The files a device pattern names, as the items of a run, and listings
// that two must agree on.
#include <algorithm>
#include <cstring>

#include "batch.h"
#include "pattern.h"
#include "syserr.h"
#include "tool.h"
#include "verify.h"
#include "walk.h"

// Only the name part counts: a wildcard in the folder part does not make a pattern.
bool tool_is_pattern(const char *path) {
    return std::strpbrk(tool_split_device_path(path).name.c_str(), "*?") != nullptr;
}

// Fills listed[0] and, when agreement is asked for, lets reads_agree() take further listings and
// say which to use. Entries are appended, and only on success, so a failed listing adds nothing.
uint32_t tool_list_entries(const char *pattern, bool until_agreed, std::vector<pda_finddata> &entries) {
    std::vector<pda_finddata> listed[3];
    const auto list = [&](int k) {
        return tool_walk(pattern, [&](const pda_finddata &entry) {
            listed[k].push_back(entry);
            return !tool_cancelled;
        });
    };
    const auto same = [&](int a, int b) {
        return std::equal(listed[a].begin(), listed[a].end(), listed[b].begin(), listed[b].end(),
                          [](const pda_finddata &x, const pda_finddata &y) {
                              // The comparison is bounded by the field, as a name may fill it
                              // without a NUL. Order counts too: the same entries in another order
                              // differ.
                              return std::strncmp(x.name, y.name, sizeof x.name) == 0 && x.attrib == y.attrib &&
                                     x.size == y.size && x.mtime == y.mtime;
                          });
    };
    uint32_t status = list(0);
    int agreed = 0;
    if (status == 0 && until_agreed && !tool_cancelled) agreed = reads_agree(list, same, &status);
    if (status == 0) entries.insert(entries.end(), listed[agreed].begin(), listed[agreed].end());
    return status;
}

uint32_t tool_list_matches(const char *pattern, std::vector<tool_match> &files, bool until_agreed) {
    const tool_path_parts parts = tool_split_device_path(pattern);
    std::vector<pda_finddata> entries;
    uint32_t status = tool_list_entries(pattern, until_agreed, entries);
    const size_t before = files.size();
    for (const pda_finddata &entry : entries) {
        const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
        // Folders are dropped and names matched again here, so with *.TXT an entry NOTES.DOC is
        // left out even if the device lists it.
        if (!(entry.attrib & PDA_ATTR_DIRECTORY) && list_name_matches(parts.name.c_str(), name.c_str()))
            files.push_back({parts.folder + name, entry});
    }
    // This comes before the empty check, so a cancelled run that found nothing yet is not reported
    // as having no match.
    if (status == 0 && tool_cancelled) status = tav::kStatusInterrupted;
    // The caller's vector may already hold files, so only growth past the earlier size counts as a
    // match.
    if (status == 0 && files.size() == before) status = tav::kStatusNoEntry;
    if (status == tav::kStatusNoEntry) {
        tool_note("no file on the device matches %s", tool_shown(pattern, 2).c_str());
    } else if (status == kStatusCopyDiffers) {
        tool_note("verify failed: three listings of %s differ", tool_shown(pattern, 2).c_str());
    } else if (status != 0) {
        tool_report_error(status, "");
        tool_name_hint(status, pattern);
    }
    return status;
}
