// tavget: copies device files to the PC: one to a PC path, or every file a
// pattern names into a PC folder over one link.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ask.h"
#include "batch.h"
#include "get/output.h"
#include "pattern.h"
#include "syserr.h"
#include "tool.h"
#include "verify.h"
#include "walk.h"

namespace {

// Asks the device for the file's size once more, after the read: a file that
// grew meanwhile, or a first answer that was wrong (a changed bit, another
// file's record), must not give a short copy. 0, or the failure's status,
// reported.
uint32_t confirm_size(const char *source, int32_t size)
{
    pda_finddata again{};
    const uint32_t status = ask_entry(source, &again);
    if (status != 0) {
        report_copy_error(status);
        std::fprintf(stderr, "verify failed: the size of %s could not be confirmed\n", source);
        return status;
    }
    if (again.size != size) {
        std::fprintf(stderr, "verify failed: %s has %ld bytes on the device, %ld were read\n", source,
                     static_cast<long>(again.size), static_cast<long>(size));
        return kStatusCopyDiffers;
    }
    return 0;
}

// After signs that the line fell out of step during the read: the file is
// read again and two reads must agree; a third read decides, once. The
// agreed content is left in data.
uint32_t reread_until_agreed(const char *source, char *data, int32_t size)
{
    FileBlock again[3];
    auto place = [&](int k) { return k == 0 ? data : again[k].get(); };
    uint32_t status = 0;
    const int agreed = reads_agree([&](int k) { return read_back(source, size, again[k]); },
                                   [&](int a, int b) { return first_difference(place(a), place(b), size) < 0; },
                                   &status);
    if (agreed > 0) std::memcpy(data, place(agreed), static_cast<size_t>(size));
    if (status == kStatusCopyDiffers) std::fprintf(stderr, "verify failed: three reads of %s differ\n", source);
    return status;
}

// On a terminal, for a device folder named where a file is expected.
void folder_hint(const char *source)
{
    std::string folder = source;
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    tool_hint("%s is a directory: tavget copies files (every file in it: tavget '%s*.*' FOLDER/)",
              tool_shown(source, 2).c_str(), tool_shown(folder, 2).c_str());
}

// The linked part of a copy once the device has described the file: read
// whole, confirm, check, then store on the PC.
uint32_t fetch_entry(const char *source, const pda_finddata &entry, Output &out, bool verify)
{
    if (entry.size < 0) {
        tool_report_error(PDA_ERR_BADREPLY, "");
        return PDA_ERR_BADREPLY;
    }
    FileBlock block = allocate_block(static_cast<size_t>(entry.size));
    if (!block) return pc_failure(ENOMEM, "Not enough memory for the file");
    const unsigned long desyncs = tool_desync_reports;
    char *handle = nullptr;
    uint32_t status = pda_fileopen(source, "rs", &handle);
    if (status != 0) {
        tool_report_error(status, "");
        if (entry.attrib & PDA_ATTR_DIRECTORY) folder_hint(source);
        return status;
    }
    status = pda_fileread(handle, entry.size, block.get());
    pda_fileclose(handle);
    if (status != 0) {
        report_copy_error(status);
        return status;
    }
    if ((status = confirm_size(source, entry.size)) != 0) return status;
    // A read that may have taken another request's answer for a chunk is
    // read again; with /V a second read that differs means one of them went
    // wrong on the line: the PC file is then not written.
    if (tool_desync_reports != desyncs) status = reread_until_agreed(source, block.get(), entry.size);
    else if (verify) status = verify_device_copy(source, block.get(), entry.size);
    if (status != 0) return status;
    return store(out, block.get(), entry);
}

// The PC file is made before linking, so that a destination that cannot be
// written costs no time on the line. Returns once the temporary file, if
// any, is renamed or gone.
uint32_t copy_to_pc(const char *source, const char *dest, bool verify)
{
    Output out;
    if (uint32_t status = open_target(source, dest, out)) {
        // A source that ends in "\" names a folder, whose base name is empty.
        if (source[0] != '\0' && source[std::strlen(source) - 1] == '\\') folder_hint(source);
        return status;
    }
    std::fflush(stdout);
    uint32_t status = tool_link();
    if (status != 0) {
        tool_report_error(status, "");
        return status;
    }
    pda_finddata entry{};
    status = pda_file_getdata(source, &entry);
    if (status != 0) {
        // The progress line has shown the failure; a person is told which.
        if (tool_is_terminal(2)) {
            std::string cause = tool_name_cause(status, source);
            if (cause.empty()) cause = tool_error_text(status);
            tool_hint("could not get %s from the device: %s", tool_shown(source, 2).c_str(),
                      tool_shown(cause, 2).c_str());
        }
    } else {
        tool_batch_begin(1, 0);
        tool_batch_file(entry.size, 0);
        status = fetch_entry(source, entry, out, verify);
        tool_batch_end();
    }
    pda_machine_unlink();
    return status;
}

// A name the device listed that can stand as a file in a PC folder: not
// empty, no "." or "..", no separator of either side.
bool is_plain_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// The copy of the device file `source` (named `name` in its folder) into
// the PC folder DEST.
uint32_t get_named(const std::string &source, const std::string &name, const pda_finddata &entry, const char *dest,
                   bool verify)
{
    if (!is_plain_name(name)) {
        tool_note("the device listed %s, which is no name for a file in a folder", tool_shown(source, 2).c_str());
        return PDA_ERR_BADREPLY;
    }
    const std::string dest_folder = dest;
    const std::string target = dest_folder + (dest_folder.back() == '/' ? "" : "/") + name;
    tool_status_make_room();   // on one terminal with stderr, a line of its own
    std::printf("%s -> %s\n", tool_shown(source, 1).c_str(), tool_shown(target, 1).c_str());
    std::fflush(stdout);
    Output out;
    if (uint32_t status = open_target(source.c_str(), dest, out)) return status;
    return fetch_entry(source.c_str(), entry, out, verify);
}

// One of the files a pattern names, into the PC folder DEST.
uint32_t get_into(const std::string &folder, const pda_finddata &entry, const char *dest, bool verify)
{
    const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
    const std::string source = folder + name;
    tool_batch_file(entry.size, entry.size);
    const uint32_t status = get_named(source, name, entry, dest, verify);
    tool_batch_file_end();
    return status;
}

// Every file (no folders) that the device pattern names, copied into the
// existing PC folder DEST over one link. A file that fails is reported and
// the run goes on; Ctrl-C ends it at the next chunk.
int get_many(const char *pattern, const char *dest, bool verify)
{
    struct stat st;
    if (dest[0] == '\0' || stat(dest, &st) != 0 || !S_ISDIR(st.st_mode)) {
        tool_note("%s is no folder on this PC: the files a pattern names go into an existing folder",
                  tool_shown(dest, 2).c_str());
        return 5;
    }
    tool_defer_termination(true);
    uint32_t status = tool_link();
    if (status != 0) {
        tool_report_error(status, "");
        return tool_exit_code(status);
    }
    // The names the lister would show for the pattern.
    const tool_path_parts parts = tool_split_device_path(pattern);
    std::vector<pda_finddata> files;
    int64_t total = 0;
    status = tool_walk(pattern, [&](const pda_finddata &entry) {
        if (!(entry.attrib & PDA_ATTR_DIRECTORY) && list_name_matches(parts.name.c_str(), entry.name)) {
            files.push_back(entry);
            total += entry.size > 0 ? entry.size : 0;
        }
        return !tool_cancelled;
    });
    if (status == 0 && tool_cancelled) status = tav::kStatusInterrupted;
    if (status == 0 && files.empty()) status = tav::kStatusNoEntry;
    if (status == tav::kStatusNoEntry) tool_note("no file on the device matches %s", tool_shown(pattern, 2).c_str());
    else if (status != 0) {
        tool_report_error(status, "");
        tool_name_hint(status, pattern);
    }
    if (status != 0) {
        pda_machine_unlink();
        return tool_exit_code(status);
    }
    const int count = static_cast<int>(files.size());
    tool_batch_begin(count, total);
    status = tool_each_item(count, "copied", [&](int i) { return parts.folder + files[static_cast<size_t>(i)].name; },
                            [&](int i) { return get_into(parts.folder, files[static_cast<size_t>(i)], dest, verify); }).first;
    tool_batch_end();
    pda_machine_unlink();
    return tool_exit_code(status);
}

bool g_verify = false;   // /V

int take_option(int letter)
{
    if (letter == 'v' || letter == 'V') g_verify = true;
    return 0;   // "/" is accepted and changes nothing
}

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVGET v0.30 build 111 (Rev:1.10)",
    .help =
        "Usage: tavget [options] SOURCE DESTINATION\n"
        "       tavget [options] PATTERN FOLDER\n"
        "Copies the device file SOURCE, a device path such as 'M:\\DOCS\\NOTES.TXT'\n"
        "(quote the backslashes), to the PC. DESTINATION is a PC file, or a folder\n"
        "(an existing one, or a name ending in \"/\") that gets SOURCE's base name.\n"
        "An existing file is replaced only once the copy is complete. A DESTINATION\n"
        "that begins with \"/\" goes after \"--\": tavget -- 'M:\\A.TXT' /tmp/\n"
        "A PATTERN with * or ? ('M:\\DOCS\\*.TXT') copies every file it names, as\n"
        "tavlist shows them, into the existing PC folder FOLDER over one link. A\n"
        "file that fails is reported and the others go on; the exit status is that\n"
        "of the first failure.\n"
        "\n"
        "Options (begin with / or -):\n"
        "  /V         verify: read the copy back and compare\n",
    .options = "/vV!:",
    .min_args = 2,
    .max_args = 2,
    .usage = "2 arguments expected: source and destination filenames\n",
    .option = take_option,
};

} // namespace

int main(int argc, char **argv)
{
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    const char *source = tool_argv[tool_optind];
    const char *dest = tool_argv[tool_optind + 1];
    if (std::strpbrk(source, "*?")) return get_many(source, dest, g_verify);

    // From here a termination signal stops the copy between chunks and the
    // run ends the usual way, leaving no temporary file, before the signal
    // takes its course.
    tool_defer_termination(true);
    return tool_exit_code(copy_to_pc(source, dest, g_verify));
}
