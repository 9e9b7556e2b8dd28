/*
 * Plans the copy of a device folder tree and readies the PC folders it goes into. The listing runs
 * depth first and fills one GetPlan; a folder that fails is reported and the walk goes on to its
 * siblings. On the PC side pc_tree_root settles the root, and pc_folder_ready then sees to a
 * folder's parents before the folder itself, keeping each outcome in the PcFolders map.
 */
#include "tree.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "batch.h"
#include "pattern.h"
#include "syserr.h"
#include "tool.h"
#include "verify.h"
#include "walk.h"

// A name from the device becomes part of a PC path, so the dot names and both separators are
// refused: ".." would lead out of the copy's root.
bool is_plain_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

namespace {

std::string joined(const std::string &below, const std::string &name) {
    return below.empty() ? name : below + "/" + name;
}

// One folder's listing into the plan, then the folders in it.
uint32_t plan_folder(const std::string &folder, const std::string &below, const std::string &pattern, bool until_agreed,
                     GetPlan &plan) {
    const std::string search = folder + "*.*";
    std::vector<pda_finddata> entries;
    uint32_t status = tool_list_entries(search.c_str(), until_agreed, entries);
    std::vector<std::string> subfolders;
    for (const pda_finddata &entry : entries) {
        // strnlen bounds the read, as a name that fills the whole array need not end in a zero.
        const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
        if (!(entry.attrib & PDA_ATTR_DIRECTORY)) {
            if (list_name_matches(pattern.c_str(), name.c_str())) plan.files.push_back({folder + name, below, entry});
        } else if (is_plain_name(name)) {
            subfolders.push_back(name);
        } else if (name != "." && name != "..") {
            tool_note("the device listed the folder %s, which is no name for a folder on this PC",
                      tool_shown(folder + name, 2).c_str());
            if (plan.first == 0) plan.first = PDA_ERR_BADREPLY;
        }
    }
    // A folder without entries lists as "no such file".
    if (status == tav::kStatusNoEntry) status = 0;
    if (status == kStatusCopyDiffers) {
        tool_note("verify failed: three listings of %s differ", tool_shown(folder, 2).c_str());
    } else if (status != 0) {
        tool_report_error(status, "");
        tool_name_hint(status, search.c_str());
    }
    if (status != 0) {
        if (!below.empty()) tool_note("the folder %s is left out", tool_shown(folder, 2).c_str());
        // The first failure is kept, later ones do not overwrite it. The recursive call below
        // drops its result, so this field is what tells the caller of a failure under the root.
        if (plan.first == 0) plan.first = status;
        return status;
    }
    for (const std::string &name : subfolders) {
        if (tool_cancelled) break;
        plan.folders.push_back(joined(below, name));
        plan_folder(folder + name + "\\", plan.folders.back(), pattern, until_agreed, plan);
    }
    return 0;
}

uint32_t refused(const std::string &path, const char *why, int err) {
    tool_note("%s %s: nothing is copied into it", tool_shown(path, 2).c_str(), why);
    return tav::sys_status_from_errno(err);
}

// One folder below the root made ready, its parent being so.
uint32_t make_one(const std::string &path, bool dry_run) {
    // lstat looks at the link itself; stat would follow it and let a link to a folder pass as a
    // folder.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return refused(path, "is a symbolic link", ELOOP);
        if (!S_ISDIR(st.st_mode)) return refused(path, "is no folder", ENOTDIR);
        return 0;
    }
    if (dry_run || mkdir(path.c_str(), 0777) == 0) return 0;
    // errno is saved first, as the calls that print the note may change it.
    const int err = errno;
    tool_note("could not make the folder %s: %s", tool_shown(path, 2).c_str(), std::strerror(err));
    return tav::sys_status_from_errno(err);
}

}   // namespace

std::string pc_tree_root(const char *dest, const std::string &name, uint32_t *status) {
    std::string root = dest;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    *status = 0;
    struct stat st;
    if (stat(root.c_str(), &st) != 0) return root;
    if (!S_ISDIR(st.st_mode)) {
        tool_note("%s is no folder on this PC: a folder is copied into a folder", tool_shown(dest, 2).c_str());
        *status = tav::sys_status_from_errno(ENOTDIR);
        return "";
    }
    if (name.empty()) return root;
    // DEST "/out" and the name DOC give "/out/DOC"; "/" is handled apart so that it gives "/DOC"
    // and not "//DOC".
    root = (root == "/" ? "/" : root + "/") + name;
    if (lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        *status = refused(root, "is a symbolic link", ELOOP);
        return "";
    }
    return root;
}

uint32_t plan_device_tree(const std::string &folder, const std::string &pattern, bool until_agreed, GetPlan &plan) {
    return plan_folder(folder, "", pattern, until_agreed, plan);
}

uint32_t pc_folder_ready(PcFolders &folders, const std::string &below, std::string *path) {
    *path = below.empty() ? folders.root : (folders.root == "/" ? "/" : folders.root + "/") + below;
    // The path is filled in before this lookup, so the caller has it for a remembered folder and
    // for a failed one too.
    if (auto known = folders.ready.find(below); known != folders.ready.end()) return known->second;
    if (below.empty()) {
        // The root is the user's own: a link to a folder is welcome there.
        struct stat st;
        uint32_t status = 0;
        if (stat(path->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) status = refused(*path, "is no folder", ENOTDIR);
        else if (stat(path->c_str(), &st) != 0) status = make_one(*path, folders.dry_run);
        return folders.ready[below] = status;
    }
    const size_t slash = below.rfind('/');
    std::string parent_path;
    // For "A/B" this asks for "A", which asks for "", where the recursion ends. The parent has to
    // stand first because mkdir makes one level only.
    uint32_t status = pc_folder_ready(folders, slash == std::string::npos ? "" : below.substr(0, slash), &parent_path);
    // A failure above is named there, once.
    if (status == 0) status = make_one(*path, folders.dry_run);
    // A parent's failure is stored under this path as well, so later files in the folder get the
    // status at once, without a second message.
    folders.ready[below] = status;
    return status;
}
