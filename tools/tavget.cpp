// tavget: copies device files to the PC: one to a PC path, every file a
// pattern names into a PC folder, or whole device folders (/S), over one
// link.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ask.h"
#include "batch.h"
#include "get/output.h"
#include "get/tree.h"
#include "pattern.h"
#include "syserr.h"
#include "tool.h"
#include "verify.h"
#include "walk.h"

namespace {

bool g_verify = false;    // /V
bool g_recurse = false;   // /S
bool g_dry_run = false;   // --dry-run
bool g_update = false;    // --update

enum : int { kDryRun = kToolLongOnly, kUpdate };

// Asks the device for the file's size once more, after the read: a file that
// grew meanwhile, or a first answer that was wrong (a changed bit, another
// file's record), must not give a short copy. 0, or the failure's status,
// reported.
uint32_t confirm_size(const char *source, int32_t size) {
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
uint32_t reread_until_agreed(const char *source, char *data, int32_t size) {
    FileBlock again[3];
    auto place = [&](int k) { return k == 0 ? data : again[k].get(); };
    uint32_t status = 0;
    const int agreed =
        reads_agree([&](int k) { return read_back(source, size, again[k]); },
                    [&](int a, int b) { return first_difference(place(a), place(b), size) < 0; }, &status);
    if (agreed > 0) std::memcpy(data, place(agreed), static_cast<size_t>(size));
    if (status == kStatusCopyDiffers) std::fprintf(stderr, "verify failed: three reads of %s differ\n", source);
    return status;
}

// On a terminal, for a device folder named where a file is expected.
void folder_hint(const char *source) {
    std::string folder = source;
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    tool_hint("%s is a directory: tavget copies files (every file in it: tavget '%s*.*' FOLDER/)",
              tool_shown(source, 2).c_str(), tool_shown(folder, 2).c_str());
}

// The linked part of a copy once the device has described the file: read
// whole, confirm, check, then store on the PC.
uint32_t fetch_entry(const char *source, const pda_finddata &entry, Output &out, bool verify) {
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

// With --update: whether the PC file `path` is as new as the device file
// and as large, so that the copy is left out.
bool up_to_date(const std::string &path, const pda_finddata &entry) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           !tool_copy_due(true, entry.size, pc_time_from_device(entry.mtime), st.st_size, st.st_mtime);
}

// The device described the source: read whole, confirm, check, store on the PC.
uint32_t copy_described(const char *source, const pda_finddata &entry, Output &out) {
    tool_batch_begin(1, 0);
    tool_batch_file(entry.size, 0);
    const uint32_t status = fetch_entry(source, entry, out, g_verify);
    tool_batch_end();
    return status;
}

// The PC file is made before linking, so that a destination that cannot be
// written costs no time on the line (a dry run makes none, but names it).
// Returns once the link is closed and the temporary file, if any, is
// renamed or gone.
uint32_t copy_to_pc(const char *source, const char *dest) {
    Output out;
    int err = 0;
    const std::string target = g_dry_run ? target_name(source, dest, err) : "";
    uint32_t status = g_dry_run ? (err ? destination_refused(dest, err) : 0) : open_target(source, dest, out);
    if (status != 0) {
        // A source that ends in "\" names a folder, whose base name is empty.
        if (source[0] != '\0' && source[std::strlen(source) - 1] == '\\') folder_hint(source);
        return status;
    }
    std::fflush(stdout);
    tool_link_session link("");
    if (!link) return link.status;
    pda_finddata entry{};
    status = pda_file_getdata(source, &entry);
    tool_tally tally;
    tally.count = 1;
    if (status != 0) {
        // The progress line has shown the failure; a person is told which.
        if (tool_hints_shown()) {
            std::string cause = tool_name_cause(status, source);
            if (cause.empty()) cause = tool_error_text(status);
            tool_hint("could not get %s from the device: %s", tool_shown(source, 2).c_str(),
                      tool_shown(cause, 2).c_str());
        }
        if (tool_named_nothing(status)) tool_backslash_hint(source);
    } else if (g_update && up_to_date(g_dry_run ? target : out.path, entry)) {
        tally.skipped = 1;
    } else if (g_dry_run) {
        std::printf("%s -> %s\n", tool_shown(source, 1).c_str(), tool_shown(target, 1).c_str());
    } else {
        status = copy_described(source, entry, out);
    }
    tally.done = status == 0 && tally.skipped == 0;
    if (g_dry_run || g_update) tool_summary(tally, "copied", g_dry_run);
    return status;
}

// With /S, a SOURCE that names a file: copied as a single copy copies it.
uint32_t copy_file_linked(const char *source, const pda_finddata &entry, const char *dest) {
    Output out;
    const uint32_t status = open_target(source, dest, out);
    return status != 0 ? status : copy_described(source, entry, out);
}

// The copy of the device file `source` (named `name` in its folder) into
// the PC folder DEST.
uint32_t get_named(const std::string &source, const std::string &name, const pda_finddata &entry, const char *dest,
                   bool verify) {
    if (!is_plain_name(name)) {
        tool_note("the device listed %s, which is no name for a file in a folder", tool_shown(source, 2).c_str());
        return PDA_ERR_BADREPLY;
    }
    const std::string dest_folder = dest;
    const std::string target = dest_folder + (dest_folder.back() == '/' ? "" : "/") + name;
    if (g_update && up_to_date(target, entry)) return tool_item_skip();
    tool_status_make_room();   // on one terminal with stderr, a line of its own
    std::printf("%s -> %s\n", tool_shown(source, 1).c_str(), tool_shown(target, 1).c_str());
    std::fflush(stdout);
    if (g_dry_run) return 0;
    Output out;
    if (uint32_t status = open_target(source.c_str(), dest, out)) return status;
    return fetch_entry(source.c_str(), entry, out, verify);
}

// One file into the PC folder DEST.
uint32_t get_into(const std::string &source, const pda_finddata &entry, const char *dest) {
    const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
    tool_batch_file(entry.size, entry.size);
    const uint32_t status = get_named(source, name, entry, dest, g_verify);
    tool_batch_file_end();
    return status;
}

// An existing PC folder, or a message and exit status 5.
int need_pc_folder(const char *dest) {
    struct stat st;
    if (dest[0] != '\0' && stat(dest, &st) == 0 && S_ISDIR(st.st_mode)) return kToolGoOn;
    tool_note("%s is no folder on this PC: the files a pattern names go into an existing folder",
              tool_shown(dest, 2).c_str());
    return 5;
}

int64_t total_size(const std::vector<tool_match> &files) {
    int64_t total = 0;
    for (const tool_match &file : files) total += file.entry.size > 0 ? file.entry.size : 0;
    return total;
}

// The end of a run over several files: the summary where one is asked for,
// the unlink, the exit code of the first failure.
int end_run(tool_link_session &link, const tool_tally &tally, uint32_t first) {
    if (first == 0) first = tally.first;
    if (first == 0 && tool_cancelled) first = tav::kStatusInterrupted;
    if (g_dry_run || g_update) tool_summary(tally, "copied", g_dry_run);
    return link.conclude(first);
}

// Every file (no folders) that the device pattern names, copied into the
// existing PC folder DEST over one link. A file that fails is reported and
// the run goes on; Ctrl-C ends it at the next chunk.
int get_many(const char *pattern, const char *dest) {
    if (int code = need_pc_folder(dest); code != kToolGoOn) return code;
    tool_defer_termination(true);
    tool_link_session link("");
    if (!link) return link.exit_code();
    // With /V the folder is listed until two listings agree, as a copy is read.
    std::vector<tool_match> files;
    if (uint32_t status = tool_list_matches(pattern, files, g_verify)) {
        if (tool_named_nothing(status)) tool_backslash_hint(pattern);
        return link.conclude(status);
    }
    tool_batch_begin(static_cast<int>(files.size()), total_size(files));
    const tool_tally tally = tool_each_item(
        static_cast<int>(files.size()), "copied", [&](int i) { return files[static_cast<size_t>(i)].path; },
        [&](int i) { return get_into(files[static_cast<size_t>(i)].path, files[static_cast<size_t>(i)].entry, dest); });
    tool_batch_end();
    return end_run(link, tally, 0);
}

// One file of a tree, into its PC folder below the root. A target that is
// a symbolic link or no regular file is not written: the copy stays inside
// the root and never waits on a FIFO.
uint32_t get_tree_file(const GetFile &file, PcFolders &folders) {
    std::string folder;
    if (uint32_t status = pc_folder_ready(folders, file.below, &folder)) return status;
    const std::string name(file.entry.name, strnlen(file.entry.name, sizeof file.entry.name));
    const std::string target = folder + "/" + name;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        tool_note("%s is %s: not written in a tree copy", tool_shown(target, 2).c_str(),
                  S_ISLNK(st.st_mode) ? "a symbolic link" : "no regular file");
        return tav::sys_status_from_errno(S_ISLNK(st.st_mode) ? ELOOP : EEXIST);
    }
    return get_into(file.source, file.entry, folder.c_str());
}

// The files of the tree below the device folder `folder` that `pattern`
// names, copied below the PC folder `root` over the link: one listing per
// folder, then for each file the requests of a single copy. PC folders are
// made as needed; for a whole folder (`whole`) the empty ones too.
int get_planned(const std::string &folder, const std::string &pattern, const std::string &root, bool whole,
                tool_link_session &link) {
    GetPlan plan;
    if (uint32_t status = plan_device_tree(folder, pattern, g_verify, plan)) return link.conclude(status);
    if (!whole && plan.files.empty() && plan.first == 0) {
        tool_note("no file on the device matches %s", tool_shown(folder + pattern, 2).c_str());
        return link.conclude(tav::kStatusNoEntry);
    }
    PcFolders folders{root, g_dry_run, {}};
    int64_t total = 0;
    for (const GetFile &file : plan.files) total += file.entry.size > 0 ? file.entry.size : 0;
    tool_batch_begin(static_cast<int>(plan.files.size()), total);
    const tool_tally tally = tool_each_item(
        static_cast<int>(plan.files.size()), "copied", [&](int i) { return plan.files[static_cast<size_t>(i)].source; },
        [&](int i) { return get_tree_file(plan.files[static_cast<size_t>(i)], folders); });
    tool_batch_end();
    uint32_t first = plan.first;
    std::string path;
    if (whole)
        for (size_t i = 0; i <= plan.folders.size() && !tool_cancelled; ++i) {
            const uint32_t made = pc_folder_ready(folders, i == 0 ? "" : plan.folders[i - 1], &path);
            if (first == 0) first = made;
        }
    return end_run(link, tally, first);
}

// With /S: a device folder whole (SOURCE names the folder, with or without
// its "\"), or the files a pattern names in the tree below its folder, into
// the PC over one link. A device file is copied as a single copy copies it.
int get_tree(const char *source, const char *dest) {
    const bool pattern = tool_is_pattern(source);
    if (pattern) {
        if (int code = need_pc_folder(dest); code != kToolGoOn) return code;
    }
    tool_defer_termination(true);
    tool_link_session link("");
    if (!link) return link.exit_code();
    const tool_path_parts parts = tool_split_device_path(source);
    if (pattern) return get_planned(parts.folder, parts.name, dest, false, link);

    std::string folder = source;
    const bool drive =
        folder.size() >= 2 && folder[1] == ':' && (folder.size() == 2 || folder == folder.substr(0, 2) + "\\");
    if (!drive && !folder.empty() && folder.back() == '\\') folder.pop_back();
    pda_finddata entry{};
    const uint32_t status = drive ? 0 : pda_file_getdata(folder.c_str(), &entry);
    if (status != 0) {
        tool_report_error(status, "");
        tool_name_hint(status, source);
        if (tool_named_nothing(status)) tool_backslash_hint(source);
        return link.conclude(status);
    }
    if (!drive && !(entry.attrib & PDA_ATTR_DIRECTORY)) return link.conclude(copy_file_linked(source, entry, dest));
    uint32_t refused = 0;
    const std::string root = pc_tree_root(dest, drive ? "" : tool_split_device_path(folder).name, &refused);
    if (root.empty()) return link.conclude(refused);
    return get_planned(folder.back() == '\\' || folder.back() == ':' ? folder : folder + "\\", "*.*", root, true, link);
}

int take_option(int letter) {
    switch (letter) {
    case 'v':
    case 'V': g_verify = true; break;
    case 's':
    case 'S': g_recurse = true; break;
    case kDryRun: g_dry_run = true; break;
    case kUpdate: g_update = true; break;
    default: break;   // "/" is accepted and changes nothing
    }
    return 0;
}

constexpr tool_long_option kLongOptions[] = {
    {"recursive", 'S', false}, {"verify", 'V', false}, {"dry-run", kDryRun, false}, {"update", kUpdate, false}, {},
};

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVGET v0.30 build 111 (Rev:1.10)",
    .help =
        "Usage: tavget [options] SOURCE DESTINATION\n"
        "       tavget [options] PATTERN FOLDER\n"
        "       tavget /S [options] DEVICE-FOLDER FOLDER\n"
        "Copies the device file SOURCE, a device path such as 'M:\\DOCS\\NOTES.TXT'\n"
        "(quote the backslashes), to the PC. DESTINATION is a PC file, or a folder\n"
        "(an existing one, or a name ending in \"/\") that gets SOURCE's base name.\n"
        "An existing file is replaced only once the copy is complete. A DESTINATION\n"
        "that begins with \"/\" goes after \"--\": tavget -- 'M:\\A.TXT' /tmp/\n"
        "A PATTERN with * or ? ('M:\\DOCS\\*.TXT') copies every file it names, as\n"
        "tavlist shows them, into the existing PC folder FOLDER over one link. A\n"
        "file that fails is reported and the others go on; the exit status is that\n"
        "of the first failure.\n"
        "With /S a device folder is copied whole, as cp -r copies it: into FOLDER\n"
        "under its own name when FOLDER exists, as FOLDER itself when it does not;\n"
        "with a PATTERN, the files it names in the whole tree below its folder.\n"
        "\n"
        "Options (begin with / or -):\n"
        "  /S, --recursive  copy device folders whole\n"
        "  /V, --verify     read the copy back and compare\n"
        "  --update         copy only where the PC file is missing, its size differs\n"
        "                   or the device file is newer\n"
        "  --dry-run        link and list, say what would be copied, copy nothing\n",
    .options = "/vVsS!:",
    .min_args = 2,
    .max_args = 2,
    .usage = "2 arguments expected: source and destination filenames\n",
    .option = take_option,
    .longs = kLongOptions,
};

}   // namespace

int main(int argc, char **argv) {
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    const char *source = tool_argv[tool_optind];
    const char *dest = tool_argv[tool_optind + 1];
    if (g_recurse) return get_tree(source, dest);
    if (std::strpbrk(source, "*?")) return get_many(source, dest);

    // From here a termination signal stops the copy between chunks and the
    // run ends the usual way, leaving no temporary file, before the signal
    // takes its course.
    tool_defer_termination(true);
    return tool_exit_code(copy_to_pc(source, dest));
}
