#include "replace.h"

#include <sys/random.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "pda.h"
#include "tool.h"
#include "walk.h"

namespace {

unsigned random_bits()
{
    unsigned value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    // No entropy yet (early boot): the clock and the process differ enough.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned>(now.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 12);
}

} // namespace

std::string replace_temp_name(std::string_view target)
{
    char part[16];
    std::snprintf(part, sizeof part, "~TW%05X.TMP", random_bits() & 0xFFFFFu);
    return tool_split_device_path(target).folder + part;
}

namespace {

// What the device says of `name` after an answer was lost: 1 it holds it,
// 0 it does not, -1 no answer could be had. Only an answer to this very
// question counts (a record that names the path asked, or "no such file"):
// one that came late for another request is not taken for it, and the
// question is asked again, three times at most.
int device_has(const std::string &name)
{
    for (int ask = 0; ask < 3; ++ask) {
        pda_finddata entry{};
        const uint32_t status = pda_file_getdata(name.c_str(), &entry);
        if (status == 0 && tool_same_device_name(entry.name, name)) return 1;
        if (status == PDA_ERR_DEV_NOFILE) return 0;
        if (status != 0 && !tool_answer_lost(status)) return -1;
    }
    return -1;
}

// After the step that put `from` in place: true when it stands there. Its
// answer may have been lost or taken from the line out of step: then the
// device is asked, since the next step erases the old content.
bool in_place(const std::string &from, const std::string &target, uint32_t status, bool doubt)
{
    if (status == 0 && !doubt) return true;
    if (status != 0 && !tool_answer_lost(status)) return false;
    return device_has(from) == 0 && device_has(target) == 1;
}

} // namespace

uint32_t replace_device_file(const std::string &from, const std::string &target, bool target_exists,
                             ReplaceLeft *left)
{
    ReplaceLeft scratch;
    if (!left) left = &scratch;
    left->old_content.clear();
    // Bytes out of step on the line put the answers of these steps in doubt.
    const unsigned long desyncs = tool_desync_reports;
    if (!target_exists) {
        const uint32_t status = pda_filerename(from.c_str(), target.c_str());
        return status == 0 || in_place(from, target, status, false) ? 0 : status;
    }

    // 1. The old file aside. The device never renames onto an existing name,
    // so a name taken meanwhile costs a refusal, not a file.
    std::string aside = replace_temp_name(target);
    uint32_t status = pda_filerename(target.c_str(), aside.c_str());
    if (status == PDA_ERR_DEV_EXISTS) {
        aside = replace_temp_name(target);
        status = pda_filerename(target.c_str(), aside.c_str());
    }
    // A lost answer leaves every later step in doubt.
    bool doubt = tool_answer_lost(status);
    if (status == PDA_ERR_DEV_NOFILE) return replace_device_file(from, target, false, left);
    if (status != 0 && !doubt) return status;
    if (doubt) {
        // Made or not? The target's name says: the old file is still there,
        // or it stands aside.
        const int there = device_has(target);
        if (there == 1) return status;
        if (there == -1 || device_has(aside) != 1) {
            left->old_content = aside;   // it may stand there
            return status;
        }
    }

    // 2. The new file in its place; if it cannot go there, the old one back.
    status = pda_filerename(from.c_str(), target.c_str());
    doubt = doubt || tool_answer_lost(status) || tool_desync_reports != desyncs;
    if (!in_place(from, target, status, doubt)) {
        if (status == 0) status = PDA_ERR_BADREPLY;   // an answer out of step
        const uint32_t back = pda_filerename(aside.c_str(), target.c_str());
        if (back == 0 || (tool_answer_lost(back) && device_has(aside) == 0 && device_has(target) == 1)) return status;
        left->old_content = aside;
        return status;
    }

    // 3. The old content goes.
    uint32_t erased = pda_filedelete(aside.c_str());
    if (tool_answer_lost(erased) && device_has(aside) == 0) erased = 0;
    if (erased != 0) left->old_content = aside;
    return 0;
}
