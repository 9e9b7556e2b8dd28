/*
 * Turns device paths into host paths below the drive's folder and decides which host entries the
 * device may reach. The text is first split into a drive and parts; the parts are then followed
 * one at a time on the host, matching names by their folded form when the exact one is absent.
 * Symbolic links are accepted only if their real target lies inside the drive, which is why both
 * path resolution and the listing check compare resolved paths.
 */
#include "fsmap.h"

#include "errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>

namespace {

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    // An empty result means the path does not resolve, as with a dangling link; inside() then
    // answers false.
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool inside(const std::string &root, const std::string &path) {
    // The slash test keeps a root of /srv/C from taking in /srv/CD/x.
    return !root.empty() && (path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                              path[root.size()] == '/'));
}

// The host name in `folder` that the device name stands for: the same bytes
// if there is such an entry, else the first that folds to the same text.
bool find_name(const std::string &folder, const std::string &wanted, std::string &found) {
    DIR *d = opendir(folder.c_str());
    if (!d) return false;
    std::u32string key = names_fold(wanted);
    std::string best;
    bool exact = false;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name == wanted) {
            exact = true;
            best = name;
            break;
        }
        // The order of readdir is not fixed, so the smallest matching name is kept and the choice
        // stays the same from call to call.
        if ((best.empty() || name < best) && names_fold(name) == key) best = name;
    }
    closedir(d);
    if (best.empty() && !exact) return false;
    found = best;
    return true;
}

}   // namespace

int32_t devpath_parse(const std::string &text, DevPath &out) {
    out = DevPath{};
    if (text.size() < 2 || !isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':') return DEV_ERR_NODIR;
    out.drive = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
    std::string part;
    bool any = false;
    for (size_t i = 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\\' || text[i] == '/') {
            if (i == text.size() && !any && part.empty()) break;   // "X:" alone
            // Repeated separators collapse, but a trailing one leaves an empty last part: "C:\A\"
            // gives "A" and "", "C:\" gives one empty part, and "C:" gives none.
            if (!part.empty() || i == text.size()) out.parts.push_back(part);
            part.clear();
            any = true;
            continue;
        }
        part += text[i];
    }
    for (const std::string &p : out.parts)
        if (p == "." || p == ".." || p.find(':') != std::string::npos) return DEV_ERR_ACCESS;
    return 0;
}

std::string drive_folder(const Device &dev, char drive) {
    if (dev.opts.root.empty()) return {};
    // The upper-case folder wins when both exist, as devpath_parse stores the drive in upper case.
    for (char c : {drive, static_cast<char>(tolower(static_cast<unsigned char>(drive)))}) {
        std::string folder = dev.opts.root + "/" + c;
        struct stat st;
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    }
    return {};
}

bool fsmap_visible(const std::string &drive_root, int dir_fd, const std::string &name, const std::string &host_path,
                   struct stat &st) {
    // Relative to the open folder: no walk of the whole path per entry.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    if (!inside(drive_root, real_path(host_path))) return false;
    // For a link, st is replaced by the data of its target, so callers see the file and not the
    // link.
    return fstatat(dir_fd, name.c_str(), &st, 0) == 0;
}

int32_t fsmap_resolve(Device &dev, const DevPath &path, long count, HostEntry &out) {
    out = HostEntry{};
    std::string folder = drive_folder(dev, path.drive);
    if (folder.empty()) return DEV_ERR_NODIR;
    std::string root = real_path(folder);
    // A count of zero or more stops after that many parts, for instance before the last one; it
    // must not exceed the number of parts.
    size_t n = count < 0 ? path.parts.size() : static_cast<size_t>(count);
    out.path = folder;
    out.exists = stat(folder.c_str(), &out.st) == 0;
    for (size_t i = 0; i < n; ++i) {
        bool last = i + 1 == n;
        std::string host_name;
        if (!names_to_host(dev.names, path.parts[i], host_name)) return last ? DEV_ERR_NAME : DEV_ERR_NODIR;
        out.parent = out.path;
        std::string found;
        if (!find_name(out.parent, host_name, found)) {
            // Only the last part may be missing. With no A, "C:\A\B" is a missing directory; with
            // A but no B the call succeeds with exists false, and path names the file to be
            // created.
            if (!last) return DEV_ERR_NODIR;
            out.name = host_name;
            out.path = out.parent + "/" + host_name;
            out.exists = false;
            return 0;
        }
        out.name = found;
        out.path = out.parent + "/" + found;
        struct stat lst;
        if (lstat(out.path.c_str(), &lst) != 0) return DEV_ERR_FAILED;
        // Checked at each step, before the next part is looked up, so a link in the middle cannot
        // lead the walk out of the drive.
        if (S_ISLNK(lst.st_mode) && !inside(root, real_path(out.path))) return DEV_ERR_ACCESS;
        out.exists = stat(out.path.c_str(), &out.st) == 0;
        if (!out.exists) return last ? DEV_ERR_NOFILE : DEV_ERR_NODIR;   // a dangling link
        if (!last && !S_ISDIR(out.st.st_mode)) return DEV_ERR_NODIR;
    }
    return 0;
}

int32_t fsmap_check_new_name(Device &dev, const std::string &host_name) {
    if (host_name.empty() || host_name == "." || host_name == "..") return DEV_ERR_NAME;
    // Unsigned, because bytes from 0x80 up could otherwise be negative and be refused as control
    // characters.
    for (unsigned char c : host_name)
        if (c < 0x20 || std::string("<>:\"|?*/\\").find(static_cast<char>(c)) != std::string::npos) return DEV_ERR_NAME;
    std::string device;
    // The limit applies to the converted name, whose byte count can differ from the host name's.
    if (!names_to_device(dev.names, host_name, device) || device.size() > 127) return DEV_ERR_NAME;
    return 0;
}
