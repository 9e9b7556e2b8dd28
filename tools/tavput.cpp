// tavput: copies one PC file to the device.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "pcfile.h"
#include "verify.h"
#include "syserr.h"
#include "replace.h"
#include "tool.h"

namespace {

// Sizes travel as signed 32-bit numbers.
constexpr off_t kLargestFile = 0x7FFFFFFF;

struct Source {
    FileDescriptor file;
    struct stat status {};
    FileBlock block;
};

const char *base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Only the user namespace holds a file's own extended attributes; security
// labels and the like belong to the system and would refuse every file.
// Returns 0 with the answer, or the errno that kept the list unread.
int has_user_xattrs(int fd, bool &found)
{
    found = false;
    for (;;) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size <= 0) return size == 0 || errno == ENOTSUP ? 0 : errno;
        std::string names(static_cast<size_t>(size), '\0');
        ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got < 0 && errno == ERANGE) continue;   // the list grew meanwhile
        if (got < 0) return errno == ENOTSUP ? 0 : errno;
        std::string_view list(names.data(), static_cast<size_t>(got));
        while (!list.empty()) {
            std::string_view name = list.substr(0, list.find('\0'));
            if (name.starts_with("user.")) {
                found = true;
                return 0;
            }
            list.remove_prefix(std::min(list.size(), name.size() + 1));
        }
        return 0;
    }
}

// Reads exactly size bytes: 0, the errno of a failed read, or -1 when the
// file ends early (it shrank after its size was taken).
int read_fully(int fd, char *block, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, block + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return -1;
        done += static_cast<size_t>(got);
    }
    return 0;
}

uint32_t too_large(const char *name)
{
    std::fprintf(stderr, "%s is too large: files of 2 GiB or more cannot be copied\n", name);
    return tav::sys_status_from_errno(EFBIG);
}

uint32_t no_memory(const char *name, size_t size)
{
    std::fprintf(stderr, "not enough memory to hold %s (%zu bytes)\n", name, size);
    return tav::sys_status_from_errno(ENOMEM);
}

uint32_t read_failed(const char *name, int err)
{
    std::fprintf(stderr, "could not read %s: %s; nothing sent\n", name, std::strerror(err));
    return tav::sys_status_from_errno(err);
}

// A source without a size of its own (a pipe, a terminal, a /proc file) is
// read to its end, and what was read is what is sent; one that is no regular
// file has no time of its own either and counts as written now. The block
// grows as the data come.
uint32_t load_stream(const char *name, Source &src)
{
    size_t capacity = 0, size = 0;
    for (;;) {
        if (size == capacity) {
            const size_t limit = static_cast<size_t>(kLargestFile) + 1;   // one more shows the excess
            if (capacity == limit) return too_large(name);
            const size_t grown = std::min(limit, capacity ? capacity * 2 : size_t{65536});
            char *block = static_cast<char *>(std::realloc(src.block.get(), grown));
            if (!block) return no_memory(name, grown);
            (void)src.block.release();
            src.block.reset(block);
            capacity = grown;
        }
        ssize_t got = read(src.file.fd, src.block.get() + size, capacity - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return read_failed(name, errno);
        if (got == 0) break;
        size += static_cast<size_t>(got);
    }
    if (size > static_cast<size_t>(kLargestFile)) return too_large(name);
    if (!S_ISREG(src.status.st_mode)) src.status.st_mtime = std::time(nullptr);
    src.status.st_size = static_cast<off_t>(size);
    return 0;
}

// Opens, checks and reads the source before the device is linked, so that a
// file that cannot be sent whole is refused before anything is sent. Writes
// its own message and returns the status of a refusal.
uint32_t load_source(const char *name, bool check_xattrs, Source &src)
{
    src.file.fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    int err = src.file.fd < 0 ? errno : 0;
    if (!err && fstat(src.file.fd, &src.status) != 0) err = errno;
    if (!err && S_ISDIR(src.status.st_mode)) err = EISDIR;
    if (err) {
        std::fprintf(stderr, "file not found: %s\n", name);
        return tav::sys_status_from_errno(err);
    }
    if (check_xattrs) {
        bool found = false;
        err = has_user_xattrs(src.file.fd, found);
        if (err || found) {
            std::fprintf(stderr, "%s has extended attributes, failed", name);
            return tav::sys_status_from_errno(err ? err : ENOTSUP);
        }
    }
    // A /proc file says it is empty whatever it holds: read it to its end too.
    if (!S_ISREG(src.status.st_mode) || src.status.st_size == 0) return load_stream(name, src);
    if (src.status.st_size > kLargestFile) return too_large(name);
    size_t size = static_cast<size_t>(src.status.st_size);
    src.block = allocate_block(size);
    if (!src.block) return no_memory(name, size);
    err = read_fully(src.file.fd, src.block.get(), size);
    if (err == -1) {
        std::fprintf(stderr, "could not read %s: the file ended before its size; nothing sent\n", name);
        return tav::sys_status_from_errno(EIO);
    }
    if (err) return read_failed(name, err);
    return 0;
}

// The device's answer about one name: whether it was asked, the status and
// the entry.
struct Query {
    bool asked = false;
    uint32_t status = 0;
    pda_finddata entry{};
};

// The target name; *dest_query keeps the device's answer about DEST when it
// was asked.
std::string target_name(const char *source, const char *dest, Query *dest_query)
{
    if (std::strpbrk(dest, "?*")) return dest;   // a pattern is the device's business
    std::string target = dest;
    if (!target.empty() && target.back() == '\\') return target + base_name(source);
    dest_query->asked = true;
    dest_query->status = pda_file_getdata(dest, &dest_query->entry);
    if (dest_query->status == 0 && (dest_query->entry.attrib & PDA_ATTR_DIRECTORY))
        return target + "\\" + base_name(source);
    return target;
}

uint32_t pc_attributes(const Source &src, const char *name)
{
    uint32_t attrib = 0;
    if (!(src.status.st_mode & S_IWUSR)) attrib |= PDA_ATTR_READONLY;
    if (base_name(name)[0] == '.') attrib |= PDA_ATTR_HIDDEN;
    if (S_ISREG(src.status.st_mode)) attrib |= PDA_ATTR_MODIFIED;
    return attrib;
}

// How the copy goes in: over nothing (written under the target name, which
// the device checks as it opens it), or over an existing file (written
// under a temporary name and put in the target's place once checked).
enum class Over { nothing, file };

// One query of the target, before anything is sent: the refusals the
// device would give at the open of the target come here, with their status
// and report. A pattern the device has to judge itself at the open.
uint32_t look_at_target(const std::string &target, const char *dest, const Query &dest_query, Over *over)
{
    *over = Over::nothing;
    if (target.find_first_of("?*") != std::string::npos) return 0;
    Query query = dest_query;
    if (!query.asked || target != dest) query.status = pda_file_getdata(target.c_str(), &query.entry);
    uint32_t status = query.status;
    if (status == PDA_ERR_DEV_NOFILE) return 0;
    // A directory, or a file it may not change: the device's open refuses it.
    if (status == 0 && (query.entry.attrib & (PDA_ATTR_DIRECTORY | PDA_ATTR_READONLY))) status = PDA_ERR_DEV_ACCESS;
    if (status != 0) {
        tool_report_error(status, "");
        return status;
    }
    *over = Over::file;
    return 0;
}

// A temporary name in the target's folder that names no file yet: opening
// a file for writing empties it.
uint32_t free_temp_name(const std::string &target, std::string *temp)
{
    uint32_t status = 0;
    for (int tries = 0; tries < 4; ++tries) {
        *temp = replace_temp_name(target);
        pda_finddata entry{};
        status = pda_file_getdata(temp->c_str(), &entry);
        if (status == PDA_ERR_DEV_NOFILE) return 0;
        // A name taken, or an answer lost on the line: another name.
        if (status != 0 && !tool_answer_lost(status)) break;
    }
    if (status == 0) status = tav::sys_status_from_errno(EEXIST);
    tool_report_error(status, "");
    return status;
}

// Asks the device how large its file is: a run never ends well with a copy
// of another size than its source.
uint32_t check_size(const std::string &name, int32_t expected)
{
    pda_finddata entry{};
    const uint32_t status = ask_entry_again(name.c_str(), &entry);
    if (status != 0) {
        report_copy_error(status);
        return status;
    }
    if (entry.size != expected) {
        std::fprintf(stderr, "the copy on the device is %ld bytes, expected %ld\n", static_cast<long>(entry.size),
                     static_cast<long>(expected));
        return kStatusCopyDiffers;
    }
    return 0;
}

// Stores the block under `name` and checks it there: its size always; its
// content with /V, and whenever the line carried bytes out of step meanwhile.
// Failures are reported; *made tells whether the device opened the file.
uint32_t store(const Source &src, const std::string &name, bool verify, bool *made)
{
    char *handle = nullptr;
    const unsigned long desyncs = tool_desync_reports;
    uint32_t status = pda_fileopen(name.c_str(), "od", &handle);
    // An open whose answer was lost may have made the file all the same.
    *made = status == 0 || tool_answer_lost(status);
    if (status != 0) {
        tool_report_error(status, "");
        return status;
    }
    const auto size = static_cast<int32_t>(src.status.st_size);
    status = pda_filewrite(handle, size, src.block.get());
    // A refused close may mean the device did not keep the data.
    uint32_t closed = pda_fileclose(handle);
    if (status == 0) status = closed;
    if (status != 0) {
        report_copy_error(status);
        return status;
    }
    if ((status = check_size(name, size)) != 0) return status;
    if (verify || tool_desync_reports != desyncs) status = verify_device_copy(name.c_str(), src.block.get(), size);
    // A cancel that came meanwhile still keeps the copy from going in.
    if (status == 0 && tool_cancelled) {
        status = tav::kStatusInterrupted;
        report_copy_error(status);
    }
    return status;
}

// After a failed store: the copy made so far goes again, where the link
// still works (a pattern, which a device may take for many files, never
// goes). Says what is left on the device.
void remove_copy(const std::string &name, const std::string &target, Over over, uint32_t status, bool made)
{
    bool removed = !made;
    if (made && name.find_first_of("?*") == std::string::npos) {
        const uint32_t erased = pda_filedelete(name.c_str());
        removed = erased == 0 || erased == PDA_ERR_DEV_NOFILE;
    }
    if (over == Over::nothing) {
        if (!removed) std::fprintf(stderr, "the incomplete copy is left on the device: %s\n", name.c_str());
        return;
    }
    if (status == PDA_ERR_DEV_FULL) std::fputs("the device has no room for the new copy beside the old one; ", stderr);
    std::fprintf(stderr, "%s is left as it was", target.c_str());
    if (!removed) std::fprintf(stderr, "; the incomplete copy is %s", name.c_str());
    std::fputc('\n', stderr);
}

// Puts the checked copy at temp in the place of the existing target; says
// what is left on the device when it cannot.
uint32_t put_in_place(const std::string &temp, const std::string &target)
{
    ReplaceLeft left;
    const uint32_t status = replace_device_file(temp, target, true, &left);
    if (status == 0) {
        if (!left.old_content.empty())
            std::fprintf(stderr, "the old content of %s could not be erased: it is %s\n", target.c_str(),
                         left.old_content.c_str());
        return 0;
    }
    report_copy_error(status);
    if (left.old_content.empty()) {
        remove_copy(temp, target, Over::file, status, true);
    } else {
        std::fprintf(stderr, "%s could not be replaced: its old content is %s, the new copy %s or %s\n",
                     target.c_str(), left.old_content.c_str(), temp.c_str(), target.c_str());
    }
    return status;
}

// Sends the block to the target without ever losing a file that was there:
// over an existing file it goes under a temporary name first. Time and flags
// follow only a complete copy, and their own failures do not decide the run.
uint32_t send(const Source &src, const char *source, const std::string &target, Over over, bool verify)
{
    std::string name = target;
    uint32_t status = over == Over::file ? free_temp_name(target, &name) : 0;
    if (status != 0) return status;
    bool made = false;
    if ((status = store(src, name, verify, &made)) != 0) {
        remove_copy(name, target, over, status, made);
        return status;
    }
    if (over == Over::file && (status = put_in_place(name, target)) != 0) return status;
    pda_file_change_timedate(target.c_str(), device_time_from_pc(src.status.st_mtime));
    pda_file_change_attributes(target.c_str(), 0xFFFFFFFFu, pc_attributes(src, source));
    return 0;
}

bool g_check_xattrs = false;   // /F
bool g_verify = false;         // /V

int take_option(int letter)
{
    if (letter == 'f' || letter == 'F') g_check_xattrs = true;
    else if (letter == 'v' || letter == 'V') g_verify = true;
    return 0;   // a, A, b, B and "/" are accepted and change nothing
}

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVPUT v0.30 build 110 (Rev:1.9)",
    .help =
        "Usage: tavput [options] SOURCE DESTINATION\n"
        "Copies the PC file SOURCE to the hand-held device. DESTINATION is a device\n"
        "path such as 'M:\\DOCS\\' (quote the backslashes); one that ends in \"\\\" or\n"
        "names a device directory gets SOURCE's base name. The device file gets the\n"
        "PC file's time and flags. An existing device file is replaced only once the\n"
        "copy is complete and checked.\n"
        "\n"
        "Options (begin with / or -):\n"
        "  /F         refuse a source that has extended attributes\n"
        "  /V         verify: read the copy back and compare\n"
        "  /A, /B     accepted, no effect\n",
    .options = "/fFaAbBvV!:",
    .min_args = 2,
    .max_args = 2,
    .usage = "2 arguments expected: source filename and destination filename\n",
    .option = take_option,
};

} // namespace

int main(int argc, char **argv)
{
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    const char *source = tool_argv[tool_optind];
    const char *dest = tool_argv[tool_optind + 1];

    Source src;
    uint32_t status = load_source(source, g_check_xattrs, src);
    if (status != 0) return tool_exit_code(status);

    // From here a termination signal stops the copy between chunks, and the
    // run ends the usual way before the signal takes its course.
    tool_defer_termination(true);
    status = tool_link();
    if (status != 0) {
        tool_report_error(status, kToolLinkContext);
        return tool_exit_code(status);
    }
    tool_clear_line();
    std::printf("filesize: %-10d\r", static_cast<int>(src.status.st_size));
    Query dest_query;
    std::string target = target_name(source, dest, &dest_query);
    std::printf("\n%s -> %s\n", tool_shown(source, 1).c_str(), tool_shown(target, 1).c_str());
    std::fflush(stdout);
    Over over = Over::nothing;
    status = look_at_target(target, dest, dest_query, &over);
    if (status == 0) status = send(src, source, target, over, g_verify);
    pda_machine_unlink();
    return tool_exit_code(status);
}
