// tavput: copies PC files to the device: one to a device path, or several
// into a device folder over one link.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "batch.h"
#include "put/send.h"
#include "put/source.h"
#include "syserr.h"
#include "tool.h"
#include "walk.h"

namespace {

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
        "       tavput [options] SOURCE... FOLDER\n"
        "Copies the PC file SOURCE to the hand-held device. DESTINATION is a device\n"
        "path such as 'M:\\DOCS\\' (quote the backslashes); one that ends in \"\\\" or\n"
        "names a device directory gets SOURCE's base name. The device file gets the\n"
        "PC file's time and flags. An existing device file is replaced only once the\n"
        "copy is complete and checked.\n"
        "With several sources (tavput *.txt 'M:\\DOCS\\'), each is copied into the\n"
        "device folder FOLDER, which ends in \"\\\" or names a device folder, over one\n"
        "link. A file that fails is reported and the others go on; the exit status\n"
        "is that of the first failure.\n"
        "\n"
        "Options (begin with / or -):\n"
        "  /F         refuse a source that has extended attributes\n"
        "  /V         verify: read the copy back and compare\n"
        "  /A, /B     accepted, no effect\n",
    .options = "/fFaAbBvV!:",
    .min_args = 2,
    .max_args = kToolAnyCount,
    .usage = "2 arguments expected: source filename and destination filename\n",
    .option = take_option,
};

void show_filesize(const Source &src)
{
    tool_clear_line();
    std::printf("filesize: %-10d\r", static_cast<int>(src.status.st_size));
}

void show_copy(const char *source, const std::string &target)
{
    std::printf("\n%s -> %s\n", tool_shown(source, 1).c_str(), tool_shown(target, 1).c_str());
    std::fflush(stdout);
}

// One source to the device path DEST: the source is read and checked before
// the device is linked.
int put_one(const char *source, const char *dest)
{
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
    show_filesize(src);
    Query dest_query;
    std::string target = target_name(source, dest, &dest_query);
    show_copy(source, target);
    tool_batch_begin(1, 0);
    tool_batch_file(src.status.st_size, 0);
    Over over = Over::nothing;
    status = look_at_target(target, dest, dest_query, &over);
    if (status == 0) status = send(src, source, target, over, g_verify);
    tool_batch_end();
    pda_machine_unlink();
    return tool_exit_code(status);
}

// A drive's root ("M:\"), which a device need not describe.
bool is_drive_root(const std::string &path)
{
    return path.size() >= 2 && path.find('\\') == path.size() - 1 && path[path.size() - 2] == ':';
}

// The device folder that several sources go into, with its "\": DEST when
// it ends in "\" (and names a folder), or an existing device folder. On a
// refusal the message is written and the exit code returned; else kToolGoOn.
int device_folder(const char *dest, std::string &folder)
{
    std::string asked = dest;
    folder = asked.empty() || asked.back() != '\\' ? asked + "\\" : asked;
    if (is_drive_root(folder)) return kToolGoOn;
    if (!asked.empty() && asked.back() == '\\') asked.pop_back();
    pda_finddata entry{};
    uint32_t status = pda_file_getdata(asked.c_str(), &entry);
    if (status == 0 && (entry.attrib & PDA_ATTR_DIRECTORY)) return kToolGoOn;
    const bool missing = status == 0 || status == PDA_ERR_DEV_NOFILE || status == PDA_ERR_DEV_NODIR;
    if (missing && folder != dest) {
        tool_note("%s is no folder on the device: several sources go into a device folder such as 'M:\\DOCS\\'",
                  tool_shown(dest, 2).c_str());
        tool_name_hint(status, dest);
        return 5;
    }
    if (missing) {
        // The device may say "no such file" of a folder: the run says which.
        tool_note("there is no folder %s on the device", tool_shown(dest, 2).c_str());
        tool_name_hint(status, dest);
        return tool_exit_code(PDA_ERR_DEV_NODIR);
    }
    tool_report_error(status, "");
    tool_name_hint(status, dest);
    return tool_exit_code(status);
}

// The copy of a source that load_source has read, into the device folder.
uint32_t put_loaded(const Source &src, const char *source, const std::string &folder,
                    std::map<std::string, std::string> &made)
{
    show_filesize(src);
    const std::string target = folder + base_name(source);
    show_copy(source, target);
    const std::string key = tool_device_name_key(target);
    if (auto earlier = made.find(key); earlier != made.end()) {
        tool_note("%s was copied to %s by this run: not replaced by %s", tool_shown(earlier->second, 2).c_str(),
                  tool_shown(target, 2).c_str(), tool_shown(source, 2).c_str());
        return tav::sys_status_from_errno(EEXIST);
    }
    Over over = Over::nothing;
    uint32_t status = look_at_target(target, target.c_str(), Query{}, &over);
    if (status == 0) status = send(src, source, target, over, g_verify);
    if (status == 0) made.emplace(key, source);
    return status;
}

// Copies one of several sources into the device folder. `made` holds the
// targets this run has written, so that two sources of one name do not
// replace each other. A source that cannot be read counts as a file of the
// run all the same.
uint32_t put_into(const char *source, const std::string &folder, int64_t planned,
                  std::map<std::string, std::string> &made)
{
    // What load_source says starts a line of its own on a terminal.
    tool_status_make_room();
    Source src;
    uint32_t status = load_source(source, g_check_xattrs, src);
    tool_batch_file(status == 0 ? src.status.st_size : 0, planned);
    if (status == 0) status = put_loaded(src, source, folder, made);
    tool_batch_file_end();
    return status;
}

// Several sources into the device folder DEST over one link. Each source is
// read just before it is sent; a file that fails is reported and the run
// goes on; Ctrl-C ends it at the next chunk.
int put_many(char **sources, int count, const char *dest)
{
    if (std::strpbrk(dest, "?*")) {
        tool_note("%s is a pattern: several sources go into a device folder such as 'M:\\DOCS\\'",
                  tool_shown(dest, 2).c_str());
        return 5;
    }
    std::vector<int64_t> planned(static_cast<size_t>(count));
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(sources[i], &st) == 0 && S_ISREG(st.st_mode)) total += planned[static_cast<size_t>(i)] = st.st_size;
    }
    tool_defer_termination(true);
    uint32_t status = tool_link();
    if (status != 0) {
        tool_report_error(status, kToolLinkContext);
        return tool_exit_code(status);
    }
    std::string folder;
    if (int code = device_folder(dest, folder); code != kToolGoOn) {
        pda_machine_unlink();
        return code;
    }
    std::map<std::string, std::string> made;
    tool_batch_begin(count, total);
    status = tool_each_item(count, "copied", [&](int i) { return std::string(sources[i]); },
                            [&](int i) { return put_into(sources[i], folder, planned[static_cast<size_t>(i)], made); }).first;
    tool_batch_end();
    pda_machine_unlink();
    return tool_exit_code(status);
}

} // namespace

int main(int argc, char **argv)
{
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    char **args = tool_argv + tool_optind;
    const int count = tool_argc - tool_optind;
    if (count > 2) return put_many(args, count - 1, args[count - 1]);
    return put_one(args[0], args[1]);
}
