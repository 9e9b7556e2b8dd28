#include "replace.h"

#include <sys/random.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "pda.h"

namespace {

bool answer_lost(uint32_t status) { return status == PDA_ERR_TIMEOUT || status == PDA_ERR_BADREPLY; }

unsigned random_bits()
{
    unsigned value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    // No entropy yet (early boot): the clock and the process differ enough.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned>(now.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 12);
}

// Whether a device file exists: 0, PDA_ERR_DEV_NOFILE, or another status.
// Asked again when the answer is lost: a late answer to an earlier request
// may have taken the first one's place, and is gone by the next.
uint32_t ask(const std::string &path)
{
    uint32_t status = 0;
    for (int tries = 0; tries < 3; ++tries) {
        pda_finddata probe{};
        if (!answer_lost(status = pda_file_getdata(path.c_str(), &probe))) break;
    }
    return status;
}

// After the new file's rename and the undo both lost their answers: where
// the files stand. PDA_ERR_DEV_EXISTS (what the undo says when the rename
// was made) when the new file holds the target's name, 0 when the old one
// is back, else the status of a last undo.
uint32_t settle_undo(const std::string &from, const std::string &aside, const std::string &target)
{
    const uint32_t source = ask(from);
    if (source == PDA_ERR_DEV_NOFILE) return PDA_ERR_DEV_EXISTS;
    if (source != 0) return source;
    const uint32_t old = ask(aside);
    if (old == PDA_ERR_DEV_NOFILE) return 0;
    if (old != 0) return old;
    return pda_filerename(aside.c_str(), target.c_str());
}

std::string_view last_part(std::string_view path)
{
    const size_t cut = path.find_last_of(":\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

} // namespace

std::string replace_temp_name(std::string_view target)
{
    const size_t cut = target.find_last_of(":\\");
    std::string name(cut == std::string_view::npos ? std::string_view{} : target.substr(0, cut + 1));
    char part[16];
    std::snprintf(part, sizeof part, "~TW%05X.TMP", random_bits() & 0xFFFFFu);
    return name + part;
}

bool replace_is_temp_name(std::string_view path)
{
    const std::string_view name = last_part(path);
    if (name.size() != 12 || name.substr(0, 3) != "~TW" || name.substr(8) != ".TMP") return false;
    for (char c : name.substr(3, 5))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

uint32_t replace_device_file(const std::string &from, const std::string &target, bool target_exists,
                             ReplaceLeft *left)
{
    ReplaceLeft scratch;
    if (!left) left = &scratch;
    left->old_content.clear();
    if (!target_exists) return pda_filerename(from.c_str(), target.c_str());

    // 1. The old file aside. The device never renames onto an existing name,
    // so a name taken meanwhile costs a refusal, not a file.
    std::string aside = replace_temp_name(target);
    uint32_t status = pda_filerename(target.c_str(), aside.c_str());
    if (status == PDA_ERR_DEV_EXISTS) {
        aside = replace_temp_name(target);
        status = pda_filerename(target.c_str(), aside.c_str());
    }
    if (status != 0) {
        // A lost answer: the rename may have been made. Undo it; "no such
        // file" then says it was not.
        if (answer_lost(status) && pda_filerename(aside.c_str(), target.c_str()) != 0) {
            pda_finddata probe{};
            if (pda_file_getdata(aside.c_str(), &probe) == 0) left->old_content = aside;
        }
        return status;
    }

    // 2. The new file in its place; if it cannot go there, the old one back.
    status = pda_filerename(from.c_str(), target.c_str());
    if (status != 0) {
        uint32_t back = pda_filerename(aside.c_str(), target.c_str());
        if (answer_lost(status) && answer_lost(back)) back = settle_undo(from, aside, target);
        if (back == 0) return status;
        // The target's name taken after a lost answer: that rename was made.
        const bool made = answer_lost(status) && back == PDA_ERR_DEV_EXISTS;
        if (!made) {
            left->old_content = aside;
            return status;
        }
    }

    // 3. The old content goes.
    uint32_t erased = pda_filedelete(aside.c_str());
    if (answer_lost(erased)) {
        // Asked again: "no such file" means the first one was carried out.
        erased = pda_filedelete(aside.c_str());
        if (erased == PDA_ERR_DEV_NOFILE) erased = 0;
    }
    if (erased != 0) left->old_content = aside;
    return 0;
}
