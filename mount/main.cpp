// tavmount: links to the device, mounts its drives on a folder and serves
// them until the folder is unmounted or the program is told to end. Here the
// command line; the run itself is run.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"
#include "store.h"

namespace {

// Turns the command line into one RunRequest and hands it to run_mount, whose result becomes the
// exit status. main walks the arguments once, from left to right; every -o list passes through
// take_own_options, which keeps the mount's own settings and leaves the rest in fuse_options. The
// first bad argument ends the program with status 2, before the mount point is looked at. A mount
// point that is no usable folder gives status 1.
constexpr const char *kVersion = "tavmount " TAV_VERSION;

// The defaults told here (1G, 20 seconds) are text only: without the options, main leaves those
// fields as RunRequest starts them, so both places must change together.
const char kUsage[] =
    "Usage: tavmount [-f] [-d] [-o OPTIONS] MOUNTPOINT\n"
    "Mounts the drives of the hand-held device on MOUNTPOINT: MOUNTPOINT/M is\n"
    "drive M:. The device is linked on the port that TAVDEV names before the\n"
    "folder is mounted; the link lasts until the folder is unmounted\n"
    "(fusermount3 -u MOUNTPOINT) or the program gets SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  -f             stay in the foreground\n"
    "  -d             debug: show every request of the kernel (-o debug); implies -f\n"
    "  -o OPTIONS     mount options, separated by commas:\n"
    "                   cache_size=BYTES     file contents kept on this PC, so that\n"
    "                                        a second read costs nothing on the line\n"
    "                                        (suffix K, M or G; default 1G; 0 keeps\n"
    "                                        none)\n"
    "                   cache_timeout=SECS   how long a folder's listing is trusted\n"
    "                                        for changes made on the device itself\n"
    "                                        (default 20)\n"
    "                 and those of FUSE (allow_other, ro, ...). The modes shown are\n"
    "                 always enforced (default_permissions), also for allow_other.\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Environment: TAVDEV, TAVBPS, TAVMAXBPS, TAVTIMEOUT, TAVLOCKDIR, TAVLOWLATENCY\n"
    "and TAVTRACE as for the other tavwire programs; TZ for the conversion of\n"
    "file times.\n"
    "Extended attribute user.tavwire.attrib: the flags R, H, A and S of an entry\n"
    "(read-only, hidden, archive, system; D shows a directory).\n";

// Prints the two parts with nothing between them, so a `what` followed by an argument must end in
// a space.
int usage_error(const char *what, const char *arg) {
    std::fprintf(stderr, "tavmount: %s%s\nTry 'tavmount --help' for more information.\n", what, arg);
    return 2;
}

// A size with an optional K, M or G (powers of 1024); false when malformed.
bool parse_size(const std::string &text, int64_t &out) {
    char *end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so an older error would
    // make a good number look bad.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || value < 0 || end == text.c_str()) return false;
    int shift = 0;
    if (*end == 'K' || *end == 'k') shift = 10;
    else if (*end == 'M' || *end == 'm') shift = 20;
    else if (*end == 'G' || *end == 'g') shift = 30;
    // Stepping over the suffix lets the next test demand the end of the text: "10KB" stops at B
    // and "10X" at X, and both are refused.
    if (shift != 0) ++end;
    // The limit is checked before shifting, as the shift itself could overflow: with G, 8589934591
    // is the largest value taken. "512M" gives 512 << 20 = 536870912.
    if (*end != '\0' || value > (LLONG_MAX >> shift)) return false;
    out = value << shift;
    return true;
}

// Takes the mount's own options out of a comma list; what is left goes to
// FUSE. Empty, or the option that is wrong.
std::string take_own_options(const std::string &list, RunRequest &run) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Past the last item, start goes beyond size() to end the loop. For "cache_size=0,ro" it
        // runs 0, 13, 16; an empty list makes one pass with an empty item, which is skipped.
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        int64_t number = 0;
        if (item.rfind("cache_size=", 0) == 0) {
            if (!parse_size(item.substr(11), run.cache_size)) return item;
        } else if (item.rfind("cache_timeout=", 0) == 0) {
            // The size parser is used here too, so "2K" means 2048 seconds. The bound of 31536000
            // (365 days) keeps the cast to int below from losing anything.
            if (!parse_size(item.substr(14), number) || number > 86400 * 365) return item;
            run.cache_timeout = static_cast<int>(number);
        } else if (item == "verify") {
            // Set at once in the store and not carried in the request; the word is not passed on
            // to FUSE.
            store_verify_all(true);
        } else if (!item.empty()) {
            run.fuse_options.push_back(item);
        }
    }
    return "";
}

}   // namespace

int main(int argc, char **argv) {
    RunRequest run;
    const char *mountpoint = nullptr;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!plain && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!plain && (arg == "-V" || arg == "--version")) {
            std::printf("%s\n", kVersion);
            return 0;
        }
        std::string list;
        if (!plain && arg == "--") {
            // After "--" every argument is taken as a mount point, so a folder whose name begins
            // with a dash can be given.
            plain = true;
        } else if (!plain && arg == "-f") {
            run.foreground = true;
        } else if (!plain && arg == "-d") {
            run.foreground = true;
            run.fuse_options.push_back("debug");
        } else if (!plain && arg == "-o") {
            // The value is the next argument, taken here so that the loop doesn't read it again as
            // a mount point.
            if (++i == argc) return usage_error("option -o needs a value", "");
            list = argv[i];
        } else if (!plain && arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
            // The joined form, as in "-oro,cache_size=2G". It must be tested before the general
            // dash case below, which would refuse it.
            list = arg.substr(2);
        } else if (!plain && arg.size() > 1 && arg[0] == '-') {
            // Letters can't be combined: "-fd" ends here. A lone "-" is taken as a mount point.
            return usage_error("unknown option ", argv[i]);
        } else if (mountpoint == nullptr) {
            mountpoint = argv[i];
        } else {
            return usage_error("one mount point expected, also got ", argv[i]);
        }
        // Runs for every argument; the list is empty unless this one was -o, and then nothing
        // changes.
        std::string wrong = take_own_options(list, run);
        if (!wrong.empty()) return usage_error("bad mount option ", wrong.c_str());
    }
    if (mountpoint == nullptr) return usage_error("no mount point given", "");
    // Absolute from the start: the mount is run and ended from "/", and
    // fusermount3 -u may be given from anywhere.
    char *absolute = realpath(mountpoint, nullptr);
    struct stat st;
    if (absolute == nullptr || stat(absolute, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // errno is used only when realpath failed; once the path was resolved, the message is
        // always "not a directory".
        std::fprintf(stderr, "tavmount: %s: %s\n", mountpoint, std::strerror(absolute ? ENOTDIR : errno));
        std::free(absolute);
        return 1;
    }
    run.mountpoint = absolute;
    std::free(absolute);
    return run_mount(run);
}
