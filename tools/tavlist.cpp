// tavlist: lists directories of the device in the manner of a DOS DIR.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "list/json.h"
#include "pattern.h"
#include "syserr.h"
#include "tool.h"
#include "walk.h"

namespace {

// The help that describes the option text (kProgram, below).
constexpr const char *kHelp =
    "Usage: tavlist [options] PATH\n"
    "Lists a directory of the hand-held device in the manner of DIR. PATH is a\n"
    "device directory, file or pattern such as 'M:\\DOCS' or 'M:\\DOCS\\*.TXT'\n"
    "(quote the backslashes). DIRCMD holds default options of tavlist.\n"
    "\n"
    "Options (begin with / or -, upper or lower case):\n"
    "  /A:LIST    only entries with all these attributes; \"-\" before a letter\n"
    "             excludes it: A archive, D directory, H hidden, R read-only,\n"
    "             S system (/A:-D lists files only)\n"
    "  /B         bare: names only, no headers, summaries or space lines\n"
    "  /F         names with their directory\n"
    "  /L         names in lower case\n"
    "  /O:KEYS    sort by N name, E extension, S size, D date, G directories\n"
    "             first; \"-\" before a key reverses it (/O:GN)\n"
    "  /P         wait for ENTER after every 23 lines\n"
    "  /Q         no progress texts\n"
    "  /S         the subdirectories too\n"
    "  /W         wide: names in columns (as many as the terminal's width takes)\n"
    "  /N, /R     accepted, no effect\n"
    "  --json     the entries as one JSON array for programs: name, path, size,\n"
    "             time, attributes; no banner, headers, progress or pages\n"
    "Long forms: --attributes=LIST, --bare, --full-path, --lower, --sort=KEYS,\n"
    "--pause, --recursive, --wide.\n";

// The name field of a pda_finddata holds the working copy of the argument.
constexpr size_t kMaxArgument = sizeof(pda_finddata::name) - 1;

constexpr int kPageLines = 23;

struct attr_mask {
    bool given;
    int32_t bits;
};

bool list_bare, list_fullpath, list_lower, list_wide, list_pause, list_recurse;
bool list_json;     // --json
bool json_opened;   // the array's "[" is written
attr_mask attr_required, attr_excluded;

int list_lines;                        // lines written since the last page break
std::vector<std::string> wide_items;   // items of the wide list being built
size_t wide_widest;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

void pager_check() {
    if (!list_pause || list_lines <= kPageLines || tool_cancelled) return;
    std::fputs("Press ENTER to continue . . .", stdout);
    std::fflush(stdout);
    // Nobody may come to press ENTER: a cancel or termination signal ends
    // the wait at once, and the run ends the usual way, unlinked.
    int c;
    do c = tool_read_key();
    while (c != '\n' && c != -1);
    std::fputs("\r                              \r", stdout);
    list_lines = 1;
}

void print_line(const std::string &text) {
    ++list_lines;
    pager_check();
    tool_clear_line();
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

bool parse_attributes(const char *text) {
    attr_required = {false, 0};
    attr_excluded = {false, 0};
    if (*text == ':') ++text;
    for (; *text != '\0'; ++text) {
        bool exclude = false;
        if (*text == '-') {
            exclude = true;
            ++text;
        }
        int32_t bit;
        switch (*text) {
        case 'A':
        case 'a': bit = PDA_ATTR_MODIFIED; break;
        case 'D':
        case 'd': bit = PDA_ATTR_DIRECTORY; break;
        case 'H':
        case 'h': bit = PDA_ATTR_HIDDEN; break;
        case 'R':
        case 'r': bit = PDA_ATTR_READONLY; break;
        case 'S':
        case 's': bit = PDA_ATTR_SYSTEM; break;
        default: return false;   // the end right after a "-" lands here too
        }
        attr_mask &mask = exclude ? attr_excluded : attr_required;
        mask.given = true;
        mask.bits |= bit;
    }
    return true;
}

bool attributes_admit(int32_t attrib) {
    return (!attr_required.given || (attrib & attr_required.bits) == attr_required.bits) &&
           (!attr_excluded.given || (attrib & attr_excluded.bits) == 0);
}

void wide_flush() {
    // The terminal's width where the lines go to one; an item too wide for
    // the line still gets a column of its own.
    const size_t line = tool_is_terminal(1) ? static_cast<size_t>(tool_terminal_columns(1)) : 80;
    size_t columns = line / (wide_widest + 5);
    if (columns == 0) columns = 1;
    int width = static_cast<int>(line / columns - 1);
    size_t count = wide_items.size();
    for (size_t i = 0; i < count; ++i) {
        if (i % columns == 0) tool_status_make_room();
        if ((i + 1) % columns == 0 && i + 1 != count) print_line(wide_items[i]);
        else std::printf("%-*s", width, wide_items[i].c_str());
    }
    if (count % columns != 0)
        for (size_t i = count % columns; i < columns; ++i) std::printf("%-*s", width, "");
    print_line("");
    wide_items.clear();
    wide_widest = 0;
}

// Names and paths come from the device: on a terminal they are shown with
// their control characters escaped.
void show_entry(const std::string &raw_prefix, const std::string &raw_name, const pda_finddata &entry) {
    if (list_json) {
        std::fputs(json_opened ? ",\n" : "[\n", stdout);
        json_opened = true;
        std::fputs(json_entry(raw_prefix, raw_name, entry).c_str(), stdout);
        return;
    }
    const std::string prefix = tool_shown(raw_prefix, 1), name = tool_shown(raw_name, 1);
    if (list_bare || list_fullpath) {
        print_line(list_recurse || list_fullpath ? prefix + name : name);
    } else if (list_wide) {
        std::string item = (entry.attrib & PDA_ATTR_DIRECTORY) ? "[" + name + "]" : name;
        if (item.size() > wide_widest) wide_widest = item.size();
        wide_items.push_back(std::move(item));
    } else {
        // Device time is wall-clock time already: no zone shift.
        time_t when = entry.mtime;
        struct tm parts {};
        char date[64] = "";
        if (gmtime_r(&when, &parts) != nullptr) std::strftime(date, sizeof date, "%d-%m-%Y   %H:%M", &parts);
        if (entry.attrib & PDA_ATTR_DIRECTORY) print_line(format("%s   %8s  %s", date, "<DIR>", name.c_str()));
        else print_line(format("%s   %8d  %s", date, static_cast<int>(entry.size), name.c_str()));
    }
}

// Lists the directory or pattern `path`, and with /S its subdirectories;
// returns the status of this level's listing.
uint32_t list_directory(const std::string &path) {
    std::vector<std::string> subdirs;
    int64_t total = 0;
    int32_t count = 0;

    // Without a "\\" the device's own match is taken as it is.
    const tool_path_parts parts = tool_split_device_path(path);
    const bool has_slash = !parts.folder.empty() && parts.folder.back() == '\\';
    const std::string &prefix = parts.folder;
    std::string search = path;
    if (list_recurse && has_slash) search = prefix + "*.*";

    if (!list_bare) tool_newline_pending = 1;
    pager_check();
    // The owed line end that the first progress report wrote took a line.
    bool first = true;
    const auto count_owed_line = [&] {
        first = false;
        if (!tool_newline_pending && !list_bare) ++list_lines;
    };
    bool stopped = false;
    const uint32_t status = tool_walk(search.c_str(), [&](const pda_finddata &entry) {
        if (first) {
            count_owed_line();
            // A termination signal stops the listing at the next record.
            if (tool_terminating) {
                stopped = true;
                return false;
            }
            if (list_wide) {
                wide_items.clear();
                wide_widest = 0;
            }
            if (!list_bare && !tool_show_progress)
                print_line(format("Directory of: %s", tool_shown(prefix, 1).c_str()));
        }
        std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
        if ((!has_slash || list_name_matches(parts.name.c_str(), name.c_str())) && attributes_admit(entry.attrib)) {
            if (list_lower)
                for (char &c : name)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            show_entry(prefix, name, entry);
            total += entry.size;
            ++count;
        }
        // A device that lists ".", ".." or a nameless entry must not send the
        // descent in circles.
        if (list_recurse && has_slash && (entry.attrib & PDA_ATTR_DIRECTORY) && !name.empty() && name != "." &&
            name != "..")
            subdirs.push_back(name);
        return true;
    });
    if (first) count_owed_line();
    if (stopped) return tav::kStatusInterrupted;
    if (status != 0) return status;

    if (list_wide) wide_flush();
    if (!list_bare)
        print_line(format("%8d %s\t%8lld bytes used", static_cast<int>(count), count == 1 ? "file " : "files",
                          static_cast<long long>(total)));

    for (const std::string &name : subdirs) {
        std::string subpath = prefix + name;
        if (!tool_newline_pending && !list_bare) print_line("");
        if (!list_bare && tool_show_progress) {
            tool_clear_line();
            std::printf("Directory of: %s         \r", tool_shown(subpath, 1).c_str());
        }
        subpath += "\\" + parts.name;
        if (tool_cancelled) break;
        // A system or link failure ends the siblings too; a device error does
        // not, and neither does an empty directory, which the library reports
        // as "file not found".
        uint32_t result = list_directory(subpath);
        if (static_cast<int32_t>(result) > 0 && result != tav::kStatusNoEntry) break;
    }
    // A listing stopped by Ctrl-C is not a complete one.
    return tool_cancelled ? tav::kStatusInterrupted : status;
}

// The listing path for the plain argument, from the argument's form and
// what the device says the named entry is.
std::string listing_path(const std::string &arg) {
    std::string work = arg;
    bool ends_slash = !arg.empty() && arg.back() == '\\';
    bool slash_removed = ends_slash && !(arg.size() >= 2 && arg[arg.size() - 2] == ':');
    bool wildcard = arg.find_first_of("*?") != std::string::npos;
    if (slash_removed) {
        work.pop_back();
    } else if (!ends_slash && wildcard) {
        // The folder the pattern is in, without its last "\\" unless that is
        // the root's.
        const std::string folder = tool_split_device_path(work).folder;
        if (!folder.empty()) {
            work = folder;
            if (work.back() == '\\' && !(work.size() >= 2 && work[work.size() - 2] == ':')) work.pop_back();
        }
    }
    pda_finddata query{};
    std::memcpy(query.name, work.data(), work.size());
    bool found = pda_file_getdata(query.name, &query) == 0;
    // The device answers with the entry's path as it was sent.
    work.assign(query.name, strnlen(query.name, sizeof query.name));

    if (slash_removed) return work + "\\*.*";
    if (ends_slash || (!arg.empty() && arg.back() == ':')) return work + "*.*";
    if (wildcard) return arg;
    if (found && (query.attrib & PDA_ATTR_DIRECTORY)) return work + "\\*.*";
    return work;
}

enum : int { kJson = kToolLongOnly };
// --json: entries alone, for a program to read; no banner, no headers, no
// summaries, no progress, no pages.
void json_settings() {
    tool_no_banner = 1;
    tool_show_progress = 0;
    list_bare = true;
    list_wide = list_pause = false;
}

int take_option(int letter) {
    switch (letter) {
    case 'a':
    case 'A':
        if (!parse_attributes(tool_optarg)) {
            std::fputs("ERROR: invalid argument to /A option; ex: /A:a-r", stderr);
            return 1;
        }
        break;
    case 'o':
    case 'O': {
        const char *keys = tool_optarg;
        if (*keys == ':') ++keys;
        if (pda_set_sortorder(keys) != 0) {
            std::fputs("ERROR: invalid argument to /O option; ex: /O:g", stderr);
            return 1;
        }
        break;
    }
    case 'b':
    case 'B': list_bare = true; break;
    case 'f':
    case 'F': list_fullpath = true; break;
    case 'l':
    case 'L': list_lower = true; break;
    case 'p':
    case 'P': list_pause = true; break;
    case 'q':
    case 'Q': tool_show_progress = 0; break;
    case 's':
    case 'S': list_recurse = true; break;
    case 'w':
    case 'W': list_wide = true; break;
    case kJson:
        list_json = true;
        json_settings();   // before the banner, which follows the scan
        break;
    default: break;   // n, r and "/" are accepted and change nothing
    }
    return 0;
}

constexpr tool_long_option kLongOptions[] = {
    {"attributes", 'A', true}, {"bare", 'B', false},
    {"full-path", 'F', false}, {"lower", 'L', false},
    {"sort", 'O', true},       {"pause", 'P', false},
    {"recursive", 'S', false}, {"wide", 'W', false},
    {"json", kJson, false},    {},
};

const tool_program kProgram = {
    .version = "TAVLIST v0.30 build 114 (Rev:1.14)",
    .help = kHelp,
    .options = "/a:A:bBfFlLnNo:O:pPrRsSwWqQ!:",
    .min_args = 1,
    .max_args = 1,
    .usage = "commandline error: 1 argument expected; the name of the directory to list\n",
    .option = take_option,
    .env = "DIRCMD",
    .longs = kLongOptions,
};

}   // namespace

int main(int argc, char **argv) {
    if (int code = tool_begin(kProgram, argc, argv); code != kToolGoOn) return code;
    if (list_json) json_settings();   // over what options after it set
    std::string arg = tool_argv[tool_optind];
    if (arg.size() > kMaxArgument) {
        std::fprintf(stderr, "commandline error: the name to list is longer than %zu characters\n", kMaxArgument);
        return 5;
    }

    tool_link_session link(kToolLinkContext, true);   // unlinked after a failed link too
    if (!link) return link.exit_code();

    pda_drivestatus drive{-1, -1, "Unknown"};
    uint8_t unit = 0;
    if (pda_query_capability(PDA_CAP_SIZEUNIT, &unit, 1) != 0 || unit > 3) unit = 0;
    static const char *const kUnitWords[] = {"bytes", "kB", "MB", "TB"};

    std::string path = listing_path(arg);
    // With /S a drive without a directory (M:, M:*.TXT) is searched from its root.
    if (list_recurse && path.find('\\') == std::string::npos) {
        size_t colon = path.rfind(':');
        if (colon != std::string::npos) path.insert(colon + 1, "\\");
    }

    char letter = 'M';
    size_t colon = path.rfind(':');
    if (colon != std::string::npos && colon > 0) {
        letter = path[colon - 1];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    }
    uint32_t drive_status = 0;
    if (!list_bare) {
        char drive_text[3] = {letter, ':', '\0'};
        drive_status = pda_drive_query_status(drive_text, &drive);
        std::string label(drive.label, strnlen(drive.label, sizeof drive.label));
        if (label.empty()) print_line(format("The volume in drive %c has no (known) label", letter));
        else print_line(format("The volume label in drive %c is %s", letter, tool_shown(label, 1).c_str()));
        print_line(format("Directory of %s", tool_shown(path, 1).c_str()));
    }

    uint32_t status = list_directory(path);
    // A listing without entries is an empty array to a program.
    if (list_json && status == tav::kStatusNoEntry) status = 0;
    if (list_json && status == 0) std::fputs(json_opened ? "\n]\n" : "[]\n", stdout);
    if (status != 0) tool_report_error(status, nullptr);
    // A drive the device does not have has no space to show: the drive's
    // own query said so, or in a bare run (which asks none) the drive list.
    const bool no_drive = status == PDA_ERR_DEV_NODIR &&
                          (list_bare ? tool_drive_missing(path.c_str()) : drive_status == PDA_ERR_DEV_NODIR);
    if (no_drive) tool_note("no drive %c: on the device", letter);
    else if (status != 0) tool_name_hint(status, path.c_str());
    if (tool_named_nothing(status)) tool_backslash_hint(arg.c_str());
    if (!list_bare && !no_drive)
        std::printf("\t\t%8d %s free\n\t\t%8d %s total space\n", static_cast<int>(drive.free_space), kUnitWords[unit],
                    static_cast<int>(drive.total_space), kUnitWords[unit]);
    return link.conclude(status);
}
