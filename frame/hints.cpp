// Lines for people that follow the fixed texts when standard error is a
// terminal: what went wrong in words, and what to do about it. Into a pipe
// or file they are never written, so scripts see the fixed texts alone.
#include "tool.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "portname.h"
#include "posix/sys.h"
#include "syserr.h"

namespace {

// The effective group is asked first because getgroups() need not list it. Then one call gives the
// count and a second fills a vector of that size.
bool in_group(gid_t gid) {
    if (getegid() == gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // A result of -1 here, as when the list grew between the two calls, leaves the loop without a
    // turn, and the answer is false.
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

// Why the port refused us: the group to join when that is the way in.
std::string access_advice(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";
    const group *g = getgrgid(st.st_gid);
    const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
    // Joining the group helps only if it may both read and write: mode 0660 masks to 0060 and
    // passes, while 0640 leaves 0040 and falls through to the plain text with group and mode.
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && !in_group(st.st_gid))
        return "; the port belongs to group " + name + " and you are not in it (sudo usermod -aG " + name +
               " $USER, then log in again)";
    // The mask leaves at most four octal digits, so eight bytes hold them and the NUL.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("; the port (group ") + name + ", mode " + mode + ") does not let you read and write it";
}

}   // namespace

bool tool_is_terminal(int fd) { return sys_is_terminal(fd); }

int tool_terminal_columns(int fd) { return sys_terminal_columns(fd); }

bool tool_hints_shown() {
    // Worked out at the first call and kept, so a later change of TAVHINTS in the environment has
    // no effect.
    static const bool always = [] {
        const char *value = std::getenv("TAVHINTS");
        return value != nullptr && std::strcmp(value, "always") == 0;
    }();
    return always || sys_is_terminal(2);
}

void tool_hint(const char *format, ...) {
    if (!tool_hints_shown()) return;
    va_list args;
    va_start(args, format);
    tool_vnote(format, args);
    va_end(args);
}

void tool_help_hint() {
    if (tool_hints_shown())
        std::fprintf(stderr, "Try '%s --help' for more information.\n", tool_shown(tool_argv[0], 2).c_str());
}

void tool_option_hint(const char *word) {
    if (!tool_hints_shown() || word == nullptr || word[0] != '/') return;
    // The word itself, or a file still to be made in a folder that exists.
    struct stat st;
    std::string path = word;
    bool named = stat(word, &st) == 0;
    if (!named) {
        // A new /tmp/new.txt is looked up as /tmp. With its only slash at 0, as in /x, a word has
        // no folder name left to look up, so a mistyped option is not taken for a new file in the
        // root.
        const size_t slash = path.rfind('/');
        named = slash != 0 && stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!named) return;
    tool_hint(
        "%s is a path on this PC: put PC paths that begin with \"/\" after \"--\", as in: %s [options] -- "
        "[names]",
        tool_shown(word, 2).c_str(), tool_shown(tool_argv[0], 2).c_str());
}

void tool_link_hint(uint32_t status) {
    if (!tool_hints_shown()) return;
    const char *name = std::getenv("TAVDEV");
    const std::string path = tav::port_device_path(name);
    std::string where = path;
    // TAVDEV is quoted only where port_device_path() turned it into something else; a value that
    // is already the path would be said twice.
    if (name == nullptr) where += std::string(" (TAVDEV is unset; the default is ") + tav::kDefaultPortName + ")";
    else if (path != name) where += std::string(" (TAVDEV=") + name + ")";
    std::string reason;
    if (status == PDA_ERR_TIMEOUT) reason = "the device did not answer; is it connected and its file server running?";
    else if (status == PDA_ERR_PORTBUSY)
        reason = (reason = tool_port_holder()).empty() ? "another program is using the port"
                                                       : "the port is held by " + reason;
    else reason = tool_error_text(status);
    // access_advice() is empty or starts with a semicolon, so it joins on to the reason as it is.
    // It describes the port's file mode on the PC, which explains a refusal by the system (EACCES)
    // but not a link status.
    if (!tool_is_link_status(status) && tav::sys_errno_from_status(status) == EACCES) reason += access_advice(path);
    tool_hint("port %s: %s", tool_shown(where, 2).c_str(), tool_shown(reason, 2).c_str());
}
