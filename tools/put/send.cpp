#include "send.h"

#include <cstdio>
#include <cstring>

#include "ask.h"
#include "replace.h"
#include "syserr.h"
#include "tool.h"
#include "verify.h"

namespace {

// A temporary name in the target's folder that names no file yet; a
// failed search is reported.
uint32_t free_temp_name(const std::string &target, std::string *temp) {
    const uint32_t status = replace_free_temp_name(target, temp);
    if (status != 0) tool_report_error(status, "");
    return status;
}

// Asks the device how large its file is: a run never ends well with a copy
// of another size than its source.
uint32_t check_size(const std::string &name, int32_t expected) {
    pda_finddata entry{};
    const uint32_t status = ask_entry(name.c_str(), &entry);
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
uint32_t store(const Source &src, const std::string &name, bool verify, bool *made) {
    char *handle = nullptr;
    const unsigned long desyncs = tool_desync_reports;
    uint32_t status = pda_fileopen(name.c_str(), "od", &handle);
    // An open whose answer was lost may have made the file all the same.
    *made = status == 0 || tool_answer_lost(status);
    if (status != 0) {
        tool_report_error(status, "");
        tool_name_hint(status, name.c_str());
        // "No such file" to an open that makes the name may be a doubled
        // answer to the query before it, the open's own coming behind it:
        // the device is asked whether the name was made.
        if (status == PDA_ERR_DEV_NOFILE) *made = ask_presence(name) != Presence::absent;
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
void remove_copy(const std::string &name, const std::string &target, Over over, uint32_t status, bool made) {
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
uint32_t put_in_place(const std::string &temp, const std::string &target, int32_t size) {
    ReplaceLeft left;
    const uint32_t status = replace_device_file(temp, target, true, size, &left);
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
        std::fprintf(stderr, "%s could not be replaced: its old content is %s, the new copy %s or %s\n", target.c_str(),
                     left.old_content.c_str(), temp.c_str(), target.c_str());
    }
    return status;
}

}   // namespace

std::string target_name(const char *source, const char *dest, Query *dest_query) {
    if (std::strpbrk(dest, "?*")) return dest;   // a pattern is the device's business
    std::string target = dest;
    if (!target.empty() && target.back() == '\\') return target + base_name(source);
    dest_query->asked = true;
    dest_query->status = pda_file_getdata(dest, &dest_query->entry);
    if (dest_query->status == 0 && (dest_query->entry.attrib & PDA_ATTR_DIRECTORY))
        return target + "\\" + base_name(source);
    return target;
}

uint32_t look_at_target(const std::string &target, const char *dest, const Query &dest_query, Over *over) {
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
        tool_name_hint(status, target.c_str());
        return status;
    }
    *over = Over::file;
    return 0;
}

uint32_t send(const Source &src, const char *source, const std::string &target, Over over, bool verify) {
    std::string name = target;
    uint32_t status = over == Over::file ? free_temp_name(target, &name) : 0;
    if (status != 0) return status;
    bool made = false;
    if ((status = store(src, name, verify, &made)) != 0) {
        remove_copy(name, target, over, status, made);
        return status;
    }
    if (over == Over::file && (status = put_in_place(name, target, static_cast<int32_t>(src.status.st_size))) != 0)
        return status;
    if (tool_cancelled) {
        std::fprintf(stderr, "%s has the new content; its time and flags were not set\n", target.c_str());
        return tav::kStatusInterrupted;
    }
    pda_file_change_timedate(target.c_str(), device_time_from_pc(src.status.st_mtime));
    pda_file_change_attributes(target.c_str(), 0xFFFFFFFFu, pc_attributes(src, source));
    return 0;
}

void repair_earlier_replaces() {
    replace_repair_pending(tool_port_path(), [](const std::string &line) { tool_note("%s", line.c_str()); });
}
