/*
 * Turns PC paths into entries of a PutPlan by appending to its two lists; nothing is sent to the
 * device here. Folders are referred to by index, and each one found in the walk is added before
 * anything inside it, so a parent's index is below its children's. A failure does not stop the
 * walk: it is noted, the first status stays in the plan, and the remaining names are still
 * planned.
 */
#include "tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include "source.h"
#include "syserr.h"
#include "tool.h"

namespace {

void failed(PutPlan &plan, int err) {
    if (plan.first == 0) plan.first = tav::sys_status_from_errno(err);
}

// The names in a PC folder, sorted, so that a run goes the same way each
// time; false with errno set when the folder cannot be read.
bool read_names(const std::string &dir, std::vector<std::string> &names) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return false;
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    // closedir may change errno, which the caller reads.
    const int err = errno;
    closedir(d);
    errno = err;
    std::sort(names.begin(), names.end());
    return err == 0;
}

}   // namespace

void plan_file(const std::string &source, size_t folder, PutPlan &plan) {
    struct stat st;
    // stat follows a link named as a source, unlike the lstat of the walk; a failure here only
    // leaves the size 0.
    const int64_t size = stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    plan.files.push_back({source, plan.folders[folder].path + base_name(source.c_str()), size, folder});
}

void plan_below(const std::string &dir, size_t folder, PutPlan &plan) {
    std::vector<std::string> names;
    if (!read_names(dir, names)) {
        const int err = errno;
        tool_note("could not read the folder %s: %s", tool_shown(dir, 2).c_str(), std::strerror(err));
        failed(plan, err);
        return;
    }
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (const std::string &name : names) {
        const std::string path = prefix + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            const int err = errno;
            tool_note("could not read %s: %s", tool_shown(path, 2).c_str(), std::strerror(err));
            failed(plan, err);
        } else if (S_ISLNK(st.st_mode)) {
            tool_note("%s is a symbolic link: left out, not followed", tool_shown(path, 2).c_str());
        } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            tool_note("%s is neither a file nor a folder: left out", tool_shown(path, 2).c_str());
        } else if (name.find('\\') != std::string::npos) {
            tool_note("%s: a name with \"\\\" cannot stand on the device", tool_shown(path, 2).c_str());
            failed(plan, EINVAL);
        } else if (S_ISREG(st.st_mode)) {
            plan.files.push_back({path, plan.folders[folder].path + name, st.st_size, folder});
        } else {
            // With 3 folders planned, "A" under "M:\DOCS\" becomes index 3, "M:\DOCS\A\". Indexes
            // stay valid when the vector grows; references would not.
            plan.folders.push_back({plan.folders[folder].path + name + "\\", folder});
            plan_below(path, plan.folders.size() - 1, plan);
        }
    }
}
