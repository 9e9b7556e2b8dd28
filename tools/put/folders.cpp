/*
 * Makes device folders as a copy needs them and tells whether a target already stands in one.
 * folder_ready takes a folder's shared state from unknown to there, absent, made or failed,
 * parents first, so a path is looked up at most once. folder_entry answers from a stored listing;
 * call folder_ready for the same index first, since only a folder known to be there is listed.
 */
#include "folders.h"

#include <cstring>

#include "syserr.h"
#include "tool.h"
#include "walk.h"

namespace {

using Is = DeviceFolder::Is;

// A folder's path as the device is asked about it: without its final "\",
// but for a drive's root.
std::string asked_path(const std::string &folder) {
    // "A:\" has ':' just before its last character and stays whole, while "A:\DOC\" becomes
    // "A:\DOC". The path must end in "\", as the last character is cut without a check.
    const bool root = folder.size() >= 2 && folder[folder.size() - 2] == ':';
    return root ? folder : folder.substr(0, folder.size() - 1);
}

Is fail(DeviceFolder &state, uint32_t status) {
    state.status = status;
    return state.is = Is::failed;
}

// What the device says of the folder's path.
Is look_up(const std::string &path, DeviceFolder &state) {
    if (path.size() == 3 && path[1] == ':') return state.is = Is::there;   // a drive's root need not be described
    pda_finddata entry{};
    const std::string asked = asked_path(path);
    const uint32_t status = pda_file_getdata(asked.c_str(), &entry);
    if (status == 0 && (entry.attrib & PDA_ATTR_DIRECTORY)) return state.is = Is::there;
    // These two statuses are an answer and no failure: nothing is reported, and folder_ready may
    // go on to make the folder.
    if (status == PDA_ERR_DEV_NOFILE || status == PDA_ERR_DEV_NODIR) return state.is = Is::absent;
    if (status == 0) {
        tool_note("%s is a file on the device, not a folder", tool_shown(asked, 2).c_str());
        return fail(state, tav::sys_status_from_errno(ENOTDIR));
    }
    tool_report_error(status, "");
    tool_name_hint(status, asked.c_str());
    return fail(state, status);
}

}   // namespace

uint32_t folder_ready(DeviceFolders &folders, size_t i) {
    DeviceFolder &state = folders.state[i];
    if (state.is == Is::unknown) {
        const size_t parent = folders.plan.folders[i].parent;
        const uint32_t above = parent == kNoFolder ? 0 : folder_ready(folders, parent);
        // A folder without a parent gets unknown here, which matches neither state tested below,
        // so the device is asked about it.
        const Is parent_is = parent == kNoFolder ? Is::unknown : folders.state[parent].is;
        // In a folder that this run makes, nothing stands yet: no question.
        if (above != 0) fail(state, above);
        else if (parent_is == Is::made || parent_is == Is::absent) state.is = Is::absent;
        else look_up(folders.plan.folders[i].path, state);
    }
    // In a dry run the folder stays absent, which returns 0, and the folders below it then count
    // as absent without a question.
    if (state.is == Is::absent && !folders.dry_run) {
        const std::string path = asked_path(folders.plan.folders[i].path);
        const uint32_t status = pda_dir_make(path.c_str());
        if (status == 0) {
            state.is = Is::made;
        } else {
            tool_report_error(status, "");
            tool_name_hint(status, path.c_str());
            fail(state, status);
        }
    }
    return state.is == Is::failed ? state.status : 0;
}

const pda_finddata *folder_entry(DeviceFolders &folders, size_t i, const std::string &target, uint32_t *status) {
    *status = 0;
    DeviceFolder &state = folders.state[i];
    if (!state.listed && state.is == Is::there) {
        const std::string pattern = folders.plan.folders[i].path + "*.*";
        const uint32_t listed = tool_walk(pattern.c_str(), [&](const pda_finddata &entry) {
            const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
            // The lookup at the end goes through the same key function, so the two must stay
            // alike. A later entry with the same key replaces the earlier one.
            state.entries[tool_device_name_key(name)] = entry;
            return !tool_cancelled;
        });
        // A folder without entries lists as "no such file".
        if (listed != 0 && listed != tav::kStatusNoEntry) {
            tool_report_error(listed, "");
            fail(state, listed);
        }
    }
    state.listed = true;
    if (state.is == Is::failed) {
        *status = state.status;
        return nullptr;
    }
    const auto found = state.entries.find(tool_device_name_key(tool_split_device_path(target).name));
    // The pointer leads into state.entries, which keeps ownership. Null means no such entry as
    // well as a failure, so the caller has to look at the status to tell them apart.
    return found == state.entries.end() ? nullptr : &found->second;
}
