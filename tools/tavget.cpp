// tavget: copies one device file to the PC.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy/pcfile.h"
#include "posix/syserr.h"
#include "tool.h"

const char *tool_version = "TAVGET v0.30 build 111 (Rev:1.10)";

namespace {

// Reports a failure of the PC side; the status keeps the system numbering.
uint32_t pc_failure(int err, const char *what)
{
    uint32_t status = tav::sys_status_from_errno(err);
    std::fprintf(stderr, "ERROR SYS%04d: %s\n", static_cast<int>(status), what);
    return status;
}

// May the name be written? 0 when it exists writable or does not exist yet,
// else the errno that refuses it.
int probe(const std::string &name)
{
    int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    FileDescriptor file(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    // The owner's write bit is what makes a file read-only; root could open
    // it for writing regardless.
    return (st.st_mode & S_IWUSR) ? 0 : EACCES;
}

// The folder a name stands in: up to its last '/', "/" for the root, "."
// when it has none.
std::string directory_part(const std::string &name)
{
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Works out the PC file to write before the device is linked; empty, with
// err set, when there is none.
std::string target_name(const char *source, const char *dest, int &err)
{
    const char *backslash = std::strrchr(source, '\\');
    const char *base = backslash ? backslash + 1 : source;
    std::string target = dest;
    struct stat st;
    err = 0;
    if (target.empty()) {
        err = ENOENT;
        return "";
    }
    if (target.back() == '/') {
        target += base;   // the folder shows up only when the file is created
    } else if (stat(dest, &st) == 0 && S_ISDIR(st.st_mode)) {
        target = target + "/" + base;
    } else {
        err = probe(target);
        if (err != 0) return "";
        std::string dir = directory_part(target);
        if (dir != "." && stat(dir.c_str(), &st) != 0) {
            err = errno;
            return "";
        }
        std::printf("directory: %s   exists\n", dir.c_str());
        return target;
    }
    err = probe(target);
    return err ? "" : target;
}

// Replacing a symbolic link would cut it; the file it names is written.
std::string write_path(const std::string &target)
{
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = realpath(target.c_str(), nullptr)) {
            std::string path = real;
            std::free(real);
            return path;
        }
    }
    return target;
}

int write_fully(int fd, const char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        done += static_cast<size_t>(put);
    }
    return 0;
}

// The data go into a new file beside the target, which replaces the target
// only once it is complete: a failure never leaves a truncated file behind
// nor destroys one that was there.
uint32_t store(const std::string &target, const char *data, const pda_finddata &entry)
{
    std::string path = write_path(target);
    size_t slash = path.rfind('/');
    std::string temp = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + ".tavget.XXXXXX";
    FileDescriptor file(mkstemp(temp.data()));
    if (file.fd < 0) return tav::sys_status_from_errno(errno);   // not created: no message

    int err = write_fully(file.fd, data, static_cast<size_t>(entry.size));
    if (err == 0) {
        // The new file takes the place of the old one with its owner and
        // mode, or is made as any new file would be.
        struct stat old;
        mode_t mode;
        if (stat(path.c_str(), &old) == 0) {
            (void)!fchown(file.fd, old.st_uid, old.st_gid);
            mode = old.st_mode & 07777;
        } else {
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (entry.attrib & PDA_ATTR_READONLY) mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
        fchmod(file.fd, mode);
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = pc_time_from_device(entry.mtime);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        futimens(file.fd, times);
        if (fsync(file.fd) != 0) err = errno;
    }
    int fd = file.fd;
    file.fd = -1;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        unlink(temp.c_str());
        return pc_failure(err, "Could not write destination file");
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        return pc_failure(err, "Could not replace destination file");
    }
    return 0;
}

// The linked part of the run: query, read whole, then store on the PC.
uint32_t fetch(const char *source, const std::string &target)
{
    pda_finddata entry{};
    uint32_t status = pda_file_getdata(source, &entry);
    if (status != 0) {
        // The progress line has shown the failure; a person is told which.
        if (tool_is_terminal(2))
            tool_hint("could not get %s from the device: %s", tool_shown(source, 2).c_str(),
                      tool_shown(tool_error_text(status), 2).c_str());
        return status;
    }
    if (entry.size < 0) {
        tool_report_error(PDA_ERR_BADREPLY, "");
        return PDA_ERR_BADREPLY;
    }
    FileBlock block = allocate_block(static_cast<size_t>(entry.size));
    if (!block) return pc_failure(ENOMEM, "Not enough memory for the file");
    char *handle = nullptr;
    status = pda_fileopen(source, "rs", &handle);
    if (status != 0) {
        tool_report_error(status, "");
        return status;
    }
    status = pda_fileread(handle, entry.size, block.get());
    pda_fileclose(handle);
    if (status != 0) {
        tool_report_error(status, "");
        return status;
    }
    return store(target, block.get(), entry);
}

} // namespace

// The option text and the help that describes it.
constexpr char kOptions[] = "/!:";
const char *tool_help =
    "Usage: tavget [options] SOURCE DESTINATION\n"
    "Copies the device file SOURCE, a device path such as 'M:\\DOCS\\NOTES.TXT'\n"
    "(quote the backslashes), to the PC. DESTINATION is a PC file, or a folder\n"
    "(an existing one, or a name ending in \"/\") that gets SOURCE's base name.\n"
    "An existing file is replaced only once the copy is complete. A DESTINATION\n"
    "that begins with \"/\" goes after \"--\": tavget -- 'M:\\A.TXT' /tmp/\n"
    "\n"
    "Options (begin with / or -):\n"
    "  /V         verify: read the copy back and compare\n";

int main(int argc, char **argv)
{
    int rc = tool_start(argc, argv);
    if (rc != 0) return rc;
    tool_merge_env("TAVOPT");
    for (int c; (c = tool_getopt(kOptions)) != -1;) {
        if (c == '!') tool_option(tool_optarg);
        else if (c == '?') return 1;
        // "/" is accepted and changes nothing
    }
    tool_banner();
    // Only plain arguments count: an option from TAVOPT never takes a name's place.
    if (tool_argc - tool_optind != 2) {
        std::fputs("2 arguments expected: source and destination filenames\n", stderr);
        return 5;
    }
    const char *source = tool_argv[tool_optind];
    const char *dest = tool_argv[tool_optind + 1];

    int err = 0;
    std::string target = target_name(source, dest, err);
    if (target.empty()) return tool_exit_code(pc_failure(err, "Could not open destination file"));
    std::fflush(stdout);

    uint32_t status = tool_link();
    if (status != 0) {
        tool_report_error(status, "");
        return tool_exit_code(status);
    }
    status = fetch(source, target);
    pda_machine_unlink();
    return tool_exit_code(status);
}
