// tavget: copies one device file to the PC.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy/pcfile.h"
#include "copy/verify.h"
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

// Writes in pieces so that a cancel or a termination signal stops a long
// write soon.
int write_fully(int fd, const char *data, size_t size)
{
    const size_t piece = size_t{1} << 20;
    size_t done = 0;
    while (done < size) {
        if (tool_cancelled) return EINTR;
        ssize_t put = write(fd, data + done, std::min(piece, size - done));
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
    if (err == 0 && tool_cancelled) err = EINTR;   // the target stays as it was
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
uint32_t fetch(const char *source, const std::string &target, bool verify)
{
    pda_finddata entry{};
    uint32_t status = pda_file_getdata(source, &entry);
    if (status != 0) return status;   // the progress line has shown the failure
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
        report_copy_error(status);
        return status;
    }
    // A second read that differs means one of them went wrong on the line:
    // the PC file is then not written.
    if (verify && (status = verify_device_copy(source, block.get(), entry.size)) != 0) return status;
    return store(target, block.get(), entry);
}

} // namespace

int main(int argc, char **argv)
{
    int rc = tool_start(argc, argv);
    if (rc != 0) return rc;
    tool_merge_env("TAVOPT");
    bool verify = false;
    for (int c; (c = tool_getopt("/vV!:")) != -1;) {
        if (c == '!') tool_option(tool_optarg);
        else if (c == '?') return 1;
        else if (c == 'v' || c == 'V') verify = true;
        // "/" is accepted and changes nothing
    }
    tool_banner();
    // Option words count: the names are the first two words after the
    // program. Verifying is newer than that rule: with it, the names are the
    // plain arguments.
    const int first = verify ? tool_optind : 1;
    if (tool_argc - first != 2) {
        std::fputs("2 arguments expected: source and destination filenames\n", stderr);
        return 5;
    }
    const char *source = tool_argv[first];
    const char *dest = tool_argv[first + 1];

    int err = 0;
    std::string target = target_name(source, dest, err);
    if (target.empty()) return tool_exit_code(pc_failure(err, "Could not open destination file"));
    std::fflush(stdout);

    // From here a termination signal stops the copy between chunks and the
    // run ends the usual way, leaving no temporary file, before the signal
    // takes its course.
    tool_defer_termination(true);
    uint32_t status = tool_link();
    if (status != 0) {
        tool_report_error(status, "");
        return tool_exit_code(status);
    }
    status = fetch(source, target, verify);
    pda_machine_unlink();
    return tool_exit_code(status);
}
