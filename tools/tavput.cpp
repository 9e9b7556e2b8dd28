// tavput: copies PC files to the device: one to a device path, several
// into a device folder, or whole folders (/S), over one link.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "batch.h"
#include "put/folders.h"
#include "put/send.h"
#include "put/source.h"
#include "put/tree.h"
#include "syserr.h"
#include "tool.h"
#include "walk.h"

namespace {

bool g_check_xattrs = false;   // /F
bool g_verify = false;         // /V
bool g_recurse = false;        // /S
bool g_dry_run = false;        // --dry-run
bool g_update = false;         // --update

enum : int { kDryRun = kToolLongOnly, kUpdate };

int take_option(int letter) {
    switch (letter) {
    case 'f':
    case 'F': g_check_xattrs = true; break;
    case 'v':
    case 'V': g_verify = true; break;
    case 's':
    case 'S': g_recurse = true; break;
    case kDryRun: g_dry_run = true; break;
    case kUpdate: g_update = true; break;
    default: break;   // a, A, b, B and "/" are accepted and change nothing
    }
    return 0;
}

constexpr tool_long_option kLongOptions[] = {
    {"recursive", 'S', false},   {"verify", 'V', false},     {"refuse-xattrs", 'F', false},
    {"dry-run", kDryRun, false}, {"update", kUpdate, false}, {},
};

// The option text and the help that describes it.
const tool_program kProgram = {
    .version = "TAVPUT v0.30 build 110 (Rev:1.9)",
    .help =
        "Usage: tavput [options] SOURCE DESTINATION\n"
        "       tavput [options] SOURCE... FOLDER\n"
        "       tavput /S [options] PC-FOLDER... FOLDER\n"
        "Copies the PC file SOURCE to the hand-held device. DESTINATION is a device\n"
        "path such as 'M:\\DOCS\\' (quote the backslashes); one that ends in \"\\\" or\n"
        "names a device directory gets SOURCE's base name. The device file gets the\n"
        "PC file's time and flags. An existing device file is replaced only once the\n"
        "copy is complete and checked.\n"
        "With several sources (tavput *.txt 'M:\\DOCS\\'), each is copied into the\n"
        "device folder FOLDER, which ends in \"\\\" or names a device folder, over one\n"
        "link. A file that fails is reported and the others go on; the exit status\n"
        "is that of the first failure.\n"
        "With /S a PC folder is copied whole, as cp -r copies it: into FOLDER under\n"
        "its own name when FOLDER is a device folder, as FOLDER itself when that does\n"
        "not exist yet; device folders are made as needed. Symbolic links in it are\n"
        "left out, not followed.\n"
        "\n"
        "Options (begin with / or -):\n"
        "  /S, --recursive   copy PC folders whole\n"
        "  /F, --refuse-xattrs  refuse a source that has extended attributes\n"
        "  /V, --verify      read the copy back and compare\n"
        "  --update          copy only where the device file is missing, its size\n"
        "                    differs or the PC file is newer\n"
        "  --dry-run         link and look, say what would be copied, copy nothing\n"
        "  /A, /B            accepted, no effect\n",
    .options = "/fFaAbBvVsS!:",
    .min_args = 2,
    .max_args = kToolAnyCount,
    .usage = "2 arguments expected: source filename and destination filename\n",
    .option = take_option,
    .longs = kLongOptions,
};

void show_filesize(const Source &src) {
    tool_clear_line();
    std::printf("filesize: %-10d\r", static_cast<int>(src.status.st_size));
}

// On a terminal no status text (a query's "Failed" of a new target, or its
// "Querying file data") is left above this line: the line is wiped, and the
// size shown again where it was written over.
void show_copy(const Source &src, const char *source, const std::string &target) {
    if (tool_status_make_room() && tool_is_terminal(1))
        std::printf("filesize: %-10d\r", static_cast<int>(src.status.st_size));
    std::printf("\n%s -> %s\n", tool_shown(source, 1).c_str(), tool_shown(target, 1).c_str());
    std::fflush(stdout);
}

// What a dry run says of a copy it would make.
void show_dry_copy(const char *source, const std::string &target) {
    std::printf("%s -> %s\n", tool_shown(source, 1).c_str(), tool_shown(target, 1).c_str());
}

// With --update: whether the device file `entry` (null: none) is as new as
// the PC file and as large, so that the copy is left out.
bool up_to_date(const Source &src, const pda_finddata *entry) {
    return entry != nullptr && !(entry->attrib & PDA_ATTR_DIRECTORY) &&
           !tool_copy_due(true, src.status.st_size, src.status.st_mtime, entry->size,
                          pc_time_from_device(entry->mtime));
}

// The device's entry for the target of a single copy, for --update: the
// answer about DEST when that was asked, else a question of its own.
bool target_up_to_date(const Source &src, const std::string &target, const char *dest, const Query &dest_query) {
    Query query = dest_query;
    if (!query.asked || target != dest) query.status = pda_file_getdata(target.c_str(), &query.entry);
    return query.status == 0 && up_to_date(src, &query.entry);
}

// One source to the device path DEST: the source is read and checked before
// the device is linked.
int put_one(const char *source, const char *dest) {
    Source src;
    uint32_t status = g_dry_run ? open_source(source, g_check_xattrs, src) : load_source(source, g_check_xattrs, src);
    if (status != 0) return tool_exit_code(status);

    // From here a termination signal stops the copy between chunks, and the
    // run ends the usual way before the signal takes its course.
    tool_defer_termination(true);
    tool_link_session link;
    if (!link) return link.exit_code();
    if (!g_dry_run) repair_earlier_replaces();
    const bool counted = g_dry_run || g_update;
    if (!counted) show_filesize(src);
    Query dest_query;
    std::string target = target_name(source, dest, &dest_query);
    tool_tally tally;
    tally.count = 1;
    if (g_update && target_up_to_date(src, target, dest, dest_query)) {
        tally.skipped = 1;
    } else if (g_dry_run) {
        Over over = Over::nothing;
        status = look_at_target(target, dest, dest_query, &over);
        if (status == 0) show_dry_copy(source, target);
    } else {
        if (counted) show_filesize(src);
        show_copy(src, source, target);
        tool_batch_begin(1, 0);
        tool_batch_file(src.status.st_size, 0);
        Over over = Over::nothing;
        status = look_at_target(target, dest, dest_query, &over);
        if (status == 0) status = send(src, source, target, over, g_verify);
        tool_batch_end();
    }
    tally.done = status == 0 && tally.skipped == 0;
    if (counted) tool_summary(tally, "copied", g_dry_run);
    if (status == 0 || tool_named_nothing(status)) tool_backslash_hint(dest);
    return link.conclude(status);
}

// A drive's root ("M:\"), which a device need not describe.
bool is_drive_root(const std::string &path) {
    return path.size() >= 2 && path.find('\\') == path.size() - 1 && path[path.size() - 2] == ':';
}

// The device folder that several sources go into, with its "\": DEST when
// it ends in "\" (and names a folder), or an existing device folder. On a
// refusal the message is written and the exit code returned; else kToolGoOn.
int device_folder(const char *dest, std::string &folder) {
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

// The device folder DEST stands for when a single PC folder is copied whole,
// as cp -r has it: DEST is the copy when it does not exist yet, and holds
// the copy under the PC folder's name when it is a folder. The plan gets
// DEST as its first folder, the copy's root as its last. On a refusal the
// message is written and the exit code returned; else kToolGoOn.
int tree_root(const char *dest, const std::string &name, PutPlan &plan) {
    std::string asked = dest;
    if (!asked.empty() && asked.back() == '\\' && !is_drive_root(asked)) asked.pop_back();
    pda_finddata entry{};
    const uint32_t status = is_drive_root(asked) ? 0 : pda_file_getdata(asked.c_str(), &entry);
    const bool there = status == 0 && (is_drive_root(asked) || (entry.attrib & PDA_ATTR_DIRECTORY));
    if (status == PDA_ERR_DEV_NOFILE || status == PDA_ERR_DEV_NODIR) {
        plan.folders.push_back({asked + "\\", kNoFolder});
        return kToolGoOn;
    }
    if (there) {
        const std::string folder = !asked.empty() && asked.back() == '\\' ? asked : asked + "\\";
        plan.folders.push_back({folder, kNoFolder, true});
        plan.folders.push_back({folder + name + "\\", 0});
        return kToolGoOn;
    }
    if (status == 0) {
        tool_note("%s is a file on the device: a folder is copied into a folder", tool_shown(dest, 2).c_str());
        return tool_exit_code(tav::sys_status_from_errno(ENOTDIR));
    }
    tool_report_error(status, "");
    tool_name_hint(status, dest);
    return tool_exit_code(status);
}

// The copy of a source that load_source has read, to its target.
uint32_t put_loaded(const Source &src, const char *source, const std::string &target,
                    std::map<std::string, std::string> &made) {
    show_filesize(src);
    show_copy(src, source, target);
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

// One file of a run over several: its device folder made ready, then, unless
// --update finds the device's copy up to date, copied (or in a dry run
// named). `made` holds the targets this run has written, so that two
// sources of one name do not replace each other. A source that cannot be
// read counts as a file of the run all the same.
uint32_t put_file(const PutFile &file, DeviceFolders &folders, std::map<std::string, std::string> &made) {
    // What load_source says starts a line of its own on a terminal.
    tool_status_make_room();
    uint32_t status = folder_ready(folders, file.folder);
    if (status != 0) return status;
    if (g_dry_run || g_update) {
        Source looked;
        status = open_source(file.source.c_str(), g_check_xattrs, looked);
        if (status == 0 && g_update) {
            const pda_finddata *entry = folder_entry(folders, file.folder, file.target, &status);
            if (status == 0 && up_to_date(looked, entry)) return tool_item_skip();
        }
        if (status != 0) return status;
        if (g_dry_run) {
            show_dry_copy(file.source.c_str(), file.target);
            return 0;
        }
    }
    Source src;
    status = load_source(file.source.c_str(), g_check_xattrs, src);
    tool_batch_file(status == 0 ? src.status.st_size : 0, file.size);
    if (status == 0) status = put_loaded(src, file.source.c_str(), file.target, made);
    tool_batch_file_end();
    return status;
}

// The planned files over one link, each reported; a file that fails is
// named and the run goes on; Ctrl-C ends it at the next chunk. Folders of
// the plan that hold no file are made at the end.
int put_planned(const PutPlan &plan, const char *dest, tool_link_session &link) {
    int64_t total = 0;
    for (const PutFile &file : plan.files) total += file.size;
    DeviceFolders folders{plan, g_dry_run};
    std::map<std::string, std::string> made;
    tool_batch_begin(static_cast<int>(plan.files.size()), total);
    const tool_tally tally = tool_each_item(
        static_cast<int>(plan.files.size()), "copied", [&](int i) { return plan.files[static_cast<size_t>(i)].source; },
        [&](int i) { return put_file(plan.files[static_cast<size_t>(i)], folders, made); });
    tool_batch_end();
    uint32_t status = plan.first != 0 ? plan.first : tally.first;
    for (size_t i = 0; i < plan.folders.size() && !tool_cancelled; ++i) {
        const uint32_t ready = folder_ready(folders, i);
        if (status == 0) status = ready;
    }
    if (status == 0 && tool_cancelled) status = tav::kStatusInterrupted;
    if (g_dry_run || g_update) tool_summary(tally, "copied", g_dry_run);
    tool_backslash_hint(dest);
    return link.conclude(status);
}

// The text after the last "/" of a PC folder's path, "/" at its end left out.
std::string folder_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return base_name(path.c_str());
}

bool is_pc_folder(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Several sources, or with /S a PC folder, into the device: the folder DEST
// (for one folder with /S, as cp -r has it, DEST may be the copy itself).
int put_many(char **sources, int count, const char *dest) {
    if (std::strpbrk(dest, "?*")) {
        tool_note("%s is a pattern: several sources go into a device folder such as 'M:\\DOCS\\'",
                  tool_shown(dest, 2).c_str());
        return 5;
    }
    tool_defer_termination(true);
    tool_link_session link;
    if (!link) return link.exit_code();
    if (!g_dry_run) repair_earlier_replaces();
    PutPlan plan;
    if (count == 1) {
        if (int code = tree_root(dest, folder_name(sources[0]), plan); code != kToolGoOn) {
            tool_backslash_hint(dest);
            link.conclude(0);
            return code;
        }
        plan_below(sources[0], plan.folders.size() - 1, plan);
        return put_planned(plan, dest, link);
    }
    std::string folder;
    if (int code = device_folder(dest, folder); code != kToolGoOn) {
        tool_backslash_hint(dest);
        link.conclude(0);
        return code;
    }
    plan.folders.push_back({folder, kNoFolder, true});
    for (int i = 0; i < count; ++i) {
        if (g_recurse && is_pc_folder(sources[i])) {
            plan.folders.push_back({folder + folder_name(sources[i]) + "\\", 0});
            plan_below(sources[i], plan.folders.size() - 1, plan);
        } else {
            plan_file(sources[i], 0, plan);
        }
    }
    return put_planned(plan, dest, link);
}

}   // namespace

int main(int argc, char **argv) {
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    char **args = tool_argv + tool_optind;
    const int count = tool_argc - tool_optind;
    if (count > 2) return put_many(args, count - 1, args[count - 1]);
    if (g_recurse && is_pc_folder(args[0])) return put_many(args, 1, args[1]);
    return put_one(args[0], args[1]);
}
