// The files a device pattern names, as the items of a run.
#include <cstring>

#include "batch.h"
#include "pattern.h"
#include "syserr.h"
#include "tool.h"
#include "walk.h"

bool tool_is_pattern(const char *path) {
    return std::strpbrk(tool_split_device_path(path).name.c_str(), "*?") != nullptr;
}

uint32_t tool_list_matches(const char *pattern, std::vector<tool_match> &files) {
    const tool_path_parts parts = tool_split_device_path(pattern);
    const size_t before = files.size();
    uint32_t status = tool_walk(pattern, [&](const pda_finddata &entry) {
        const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
        if (!(entry.attrib & PDA_ATTR_DIRECTORY) && list_name_matches(parts.name.c_str(), name.c_str()))
            files.push_back({parts.folder + name, entry});
        return !tool_cancelled;
    });
    if (status == 0 && tool_cancelled) status = tav::kStatusInterrupted;
    if (status == 0 && files.size() == before) status = tav::kStatusNoEntry;
    if (status == tav::kStatusNoEntry) {
        tool_note("no file on the device matches %s", tool_shown(pattern, 2).c_str());
    } else if (status != 0) {
        tool_report_error(status, "");
        tool_name_hint(status, pattern);
    }
    return status;
}
