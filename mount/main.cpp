// tavmount: links to the device, mounts its drives on a folder and serves
// them until the folder is unmounted or the program is told to end.
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mount.h"
#include "ops.h"
#include "posix/sys.h"
#include "tool.h"

const char *tool_version = "tavmount " TAV_VERSION;

namespace {

struct fuse *g_fuse = nullptr;

const char kUsage[] =
    "Usage: tavmount [-f] [-o OPTIONS] MOUNTPOINT\n"
    "Mounts the drives of the hand-held device on MOUNTPOINT: MOUNTPOINT/M is\n"
    "drive M:. The device is linked on the port that TAVDEV names before the\n"
    "folder is mounted; the link lasts until the folder is unmounted\n"
    "(fusermount3 -u MOUNTPOINT) or the program gets SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  -f             stay in the foreground\n"
    "  -o OPTIONS     mount options for FUSE, separated by commas (allow_other,\n"
    "                 ro, ...)\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Environment: TAVDEV, TAVBPS, TAVMAXBPS, TAVTIMEOUT and TAVTRACE as for the\n"
    "other tavwire programs; TZ for the conversion of file times.\n"
    "Extended attribute user.tavwire.attrib: the flags R, H, A and S of an entry\n"
    "(read-only, hidden, archive, system; D shows a directory).\n";

int usage_error(const char *what, const char *arg)
{
    std::fprintf(stderr, "tavmount: %s%s\nTry 'tavmount --help' for more information.\n", what, arg);
    return 2;
}

} // namespace

bool mount_stopping() { return g_fuse != nullptr && fuse_session_exited(fuse_get_session(g_fuse)); }

int main(int argc, char **argv)
{
    bool foreground = false;
    std::vector<std::string> options;
    const char *mountpoint = nullptr;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!plain && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!plain && (arg == "-V" || arg == "--version")) {
            std::printf("%s\n", tool_version);
            return 0;
        }
        if (!plain && arg == "--") {
            plain = true;
        } else if (!plain && arg == "-f") {
            foreground = true;
        } else if (!plain && arg == "-o") {
            if (++i == argc) return usage_error("option -o needs a value", "");
            options.push_back(argv[i]);
        } else if (!plain && arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
            options.push_back(arg.substr(2));
        } else if (!plain && arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option ", argv[i]);
        } else if (mountpoint == nullptr) {
            mountpoint = argv[i];
        } else {
            return usage_error("one mount point expected, also got ", argv[i]);
        }
    }
    if (mountpoint == nullptr) return usage_error("no mount point given", "");
    struct stat st;
    if (stat(mountpoint, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "tavmount: %s: %s\n", mountpoint,
                     std::strerror(errno != 0 && !S_ISDIR(st.st_mode) ? errno : ENOTDIR));
        return 1;
    }
    sys_init_timezone();
    // In the background the working folder becomes "/": a relative port
    // path must still name the same port when the link is made again.
    const char *port = std::getenv("TAVDEV");
    if (port != nullptr && port[0] != '/' && std::strchr(port, '/') != nullptr) {
        if (char *cwd = getcwd(nullptr, 0)) {
            setenv("TAVDEV", (std::string(cwd) + "/" + port).c_str(), 1);
            std::free(cwd);
        }
    }

    // The link comes first: without a device there is nothing to mount.
    uint32_t status = mount_link();
    if (status != 0) {
        tool_report_error(status, "opening the comport/comlink");
        return tool_exit_code(status);
    }

    std::vector<std::string> words = {argv[0], "-o", "fsname=tavwire,subtype=tavmount"};
    for (const std::string &o : options) {
        words.push_back("-o");
        words.push_back(o);
    }
    std::vector<char *> vector;
    for (std::string &w : words) vector.push_back(w.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(vector.size()), vector.data());
    fuse_operations ops = mount_operations();
    int rc = 1;
    g_fuse = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (g_fuse == nullptr) {
        std::fprintf(stderr, "tavmount: the mount options were refused\n");
    } else if (fuse_mount(g_fuse, mountpoint) != 0) {
        std::fprintf(stderr, "tavmount: cannot mount on %s\n", mountpoint);
    } else {
        fuse_session *session = fuse_get_session(g_fuse);
        if (fuse_set_signal_handlers(session) == 0) {
            if (fuse_daemonize(foreground) == 0) {
                // A loop ended by SIGINT, SIGTERM or SIGHUP gives that signal's
                // number: the normal end of a mount. Negative numbers are errors.
                rc = fuse_loop(g_fuse) < 0 ? 1 : 0;
            }
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(g_fuse);
    }
    if (g_fuse != nullptr) fuse_destroy(g_fuse);
    g_fuse = nullptr;
    fuse_opt_free_args(&args);
    mount_unlink();
    return rc;
}

// The frame shows this for --help where it answers for the program.
const char *tool_help = kUsage;
