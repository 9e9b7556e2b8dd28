/*
 * Stores one small file per replace in a per-user state folder and finds them again by port.
 * intent_keep() encodes the record, writes it under a fresh name and notes that name in the
 * record; intent_drop() deletes the file by it. intent_pending() scans the folder, decodes the
 * files that carry the prefix and returns those of the given port, with their file names set so
 * that they can be dropped in turn. encode() and decode() must agree on the order of the fields.
 */
#include "intent.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pcfile.h"

namespace {

constexpr char kMagic[] = "tavwire-replace-1";
constexpr char kPrefix[] = "replace-";

// The folder of the records; empty when there is no home to put it in.
std::string state_folder() {
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/tavwire";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/tavwire";
    return "";
}

// Makes the folder and those above it that are missing; private to the user.
bool make_folder(const std::string &path) {
    // The search starts at 1 to pass the root slash. For /home/u/.local it tries /home, /home/u
    // and then, with npos, the whole path; EEXIST is the normal answer for the upper ones.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Fields end with a NUL: device names hold no NUL, and any other byte.
std::string encode(const ReplaceIntent &r) {
    std::string text;
    for (const std::string *field : {&r.port, &r.target, &r.aside, &r.from}) {
        text += *field;
        text += '\0';
    }
    // The NUL is added as a char, since a C string would end at it and add nothing. Six fields
    // result: the magic, four names and the size.
    return std::string(kMagic) + '\0' + text + std::to_string(r.size) + '\0';
}

bool decode(const std::string &text, ReplaceIntent &r) {
    std::vector<std::string> fields;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        // No closing NUL means the record was cut short, so it is refused whole.
        if (end == std::string::npos) return false;
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() != 6 || fields[0] != kMagic) return false;
    r.port = fields[1];
    r.target = fields[2];
    r.aside = fields[3];
    r.from = fields[4];
    char *end = nullptr;
    const long size = std::strtol(fields[5].c_str(), &end, 10);
    if (end == fields[5].c_str() || *end != '\0' || size < 0 || size > INT32_MAX) return false;
    r.size = static_cast<int32_t>(size);
    return !r.target.empty() && !r.aside.empty() && !r.from.empty();
}

}   // namespace

bool intent_keep(ReplaceIntent &intent) {
    const std::string folder = state_folder();
    if (folder.empty() || !make_folder(folder)) return false;
    std::string path = folder + "/" + kPrefix + "XXXXXX";
    // mkostemp() writes the chosen name into path itself, which is why the unlink below and
    // intent.record name the real file.
    FileDescriptor file(mkostemp(path.data(), O_CLOEXEC));
    if (file.fd < 0) return false;
    const std::string text = encode(intent);
    const bool written =
        write(file.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(file.fd) == 0;
    if (!written) {
        unlink(path.c_str());
        return false;
    }
    intent.record = path;
    return true;
}

void intent_drop(ReplaceIntent &intent) {
    if (!intent.record.empty()) unlink(intent.record.c_str());
    // The empty name makes a second drop do nothing.
    intent.record.clear();
}

std::vector<ReplaceIntent> intent_pending(const std::string &port) {
    std::vector<ReplaceIntent> found;
    const std::string folder = state_folder();
    if (folder.empty()) return found;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return found;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0) continue;
        const std::string path = folder + "/" + name;
        // With O_NOFOLLOW a symbolic link under a matching name fails to open and is passed over.
        FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file.fd < 0) continue;
        char buffer[4096];
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        ReplaceIntent r;
        if (n <= 0 || !decode(std::string(buffer, static_cast<size_t>(n)), r)) continue;
        if (r.port != port) continue;
        r.record = path;
        found.push_back(std::move(r));
    }
    closedir(dir);
    return found;
}
