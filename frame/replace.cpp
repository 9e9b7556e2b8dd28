#include "replace.h"

#include <sys/random.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "ask.h"
#include "intent.h"
#include "pda.h"
#include "tool.h"
#include "walk.h"

namespace {

unsigned random_bits() {
    unsigned value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    // No entropy yet (early boot): the clock and the process differ enough.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned>(now.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 12);
}

// How many fresh names a search for a free temporary name tries.
constexpr int kNameTries = 4;

}   // namespace

std::string replace_temp_name(std::string_view target) {
    char part[16];
    std::snprintf(part, sizeof part, "~TW%05X.TMP", random_bits() & 0xFFFFFu);
    return tool_split_device_path(target).folder + part;
}

uint32_t replace_free_temp_name(const std::string &target, std::string *temp,
                                const std::function<int(const std::string &)> &known) {
    for (int tries = 0; tries < kNameTries; ++tries) {
        *temp = replace_temp_name(target);
        const int said = known ? known(*temp) : -1;
        if (said == 0) return 0;
        if (said == 1) continue;
        const Presence there = ask_presence(*temp);
        if (there == Presence::absent) return 0;
        if (there == Presence::unknown) return PDA_ERR_TIMEOUT;
    }
    return PDA_ERR_DEV_EXISTS;
}

namespace {

bool lost(uint32_t status) { return tool_answer_lost(status); }

// Whether the device shows the new copy under the target's name: the name
// asked, with the new copy's size. The old content stands aside by now, so
// a file there is the one just renamed in. Unknown when no answer said.
Presence shows_new_copy(const std::string &target, int32_t size) {
    // A record of another size may be one garbled on the line: asked again.
    for (int ask = 0; ask < kAskTries; ++ask) {
        pda_finddata entry{};
        const Presence there = ask_presence(target, &entry);
        if (there != Presence::present || entry.size == size) return there;
    }
    return Presence::absent;
}

// A new name for the target: nothing there to lose.
uint32_t rename_onto_free_name(const std::string &from, const std::string &target) {
    const uint32_t status = pda_filerename(from.c_str(), target.c_str());
    if (!lost(status)) return status;
    // Settled by the names: the copy gone from `from` and standing as target.
    return ask_presence(from) == Presence::absent && ask_presence(target) == Presence::present ? 0 : status;
}

// Whether the target still is the file the new copy was based on.
uint32_t check_base(const std::string &target, const ReplaceBase &base) {
    pda_finddata now{};
    switch (ask_presence(target, &now)) {
    case Presence::absent: return kReplaceChanged;
    case Presence::unknown: return PDA_ERR_TIMEOUT;
    case Presence::present: break;
    }
    return now.size == base.size && now.mtime == base.mtime ? 0 : kReplaceChanged;
}

// Step 1: the old file aside, under a fresh name; the intent is kept on the
// PC first. 0 when it stands aside; NOFILE when there was no old file;
// else the step's failure, with *left naming where the old content may be.
uint32_t move_aside(ReplaceIntent &intent, ReplaceLeft *left) {
    uint32_t status = PDA_ERR_DEV_EXISTS;
    // The device never renames onto an existing name, so a name taken
    // meanwhile costs a refusal, not a file.
    for (int tries = 0; tries < 2 && status == PDA_ERR_DEV_EXISTS; ++tries) {
        intent.aside = replace_temp_name(intent.target);
        intent_drop(intent);
        intent_keep(intent);
        status = pda_filerename(intent.target.c_str(), intent.aside.c_str());
    }
    // "No such file" of a target the device described a moment ago may be
    // another request's answer: it is asked, like a lost one.
    if (status == 0 || (!lost(status) && status != PDA_ERR_DEV_NOFILE)) return status;
    // Made or not? The names say: the old file is still there, or it stands
    // aside, or there is none.
    const Presence there = ask_presence(intent.target);
    const Presence aside = there == Presence::absent ? ask_presence(intent.aside) : Presence::unknown;
    if (there == Presence::present) return lost(status) ? status : PDA_ERR_BADREPLY;
    if (aside == Presence::present) return 0;
    if (aside == Presence::absent) return PDA_ERR_DEV_NOFILE;
    left->old_content = intent.aside;   // it may stand there
    return lost(status) ? status : PDA_ERR_BADREPLY;
}

}   // namespace

uint32_t replace_device_file(const std::string &from, const std::string &target, bool target_exists, int32_t size,
                             ReplaceLeft *left, const ReplaceBase *base) {
    ReplaceLeft scratch;
    if (!left) left = &scratch;
    left->old_content.clear();
    if (base) {
        if (uint32_t status = check_base(target, *base)) return status;
        target_exists = true;
    }
    if (!target_exists) return rename_onto_free_name(from, target);

    ReplaceIntent intent{tool_port_path(), target, "", from, size, ""};
    uint32_t status = move_aside(intent, left);
    if (status == PDA_ERR_DEV_NOFILE) {
        intent_drop(intent);
        return base ? kReplaceChanged : rename_onto_free_name(from, target);
    }
    if (status != 0) {
        if (left->old_content.empty()) intent_drop(intent);
        return status;
    }

    // Step 2: the new file in its place. The old content goes only once the
    // device shows the new copy there; else the old one goes back.
    status = pda_filerename(from.c_str(), target.c_str());
    const Presence placed = status != 0 && !lost(status) ? Presence::absent : shows_new_copy(target, size);
    if (placed == Presence::unknown) {
        // Neither known: nothing more is changed; the record lets a later
        // link finish or undo it.
        left->old_content = intent.aside;
        return status != 0 ? status : PDA_ERR_BADREPLY;
    }
    if (placed == Presence::absent) {
        if (status == 0) status = PDA_ERR_BADREPLY;   // an answer the device's names deny
        const uint32_t back = pda_filerename(intent.aside.c_str(), target.c_str());
        if (back == 0 || (lost(back) && ask_presence(intent.aside) == Presence::absent &&
                          ask_presence(target) == Presence::present)) {
            intent_drop(intent);
            return status;
        }
        left->old_content = intent.aside;
        return status;
    }

    // Step 3: the old content goes, asked twice. A copy that stays is
    // named, and its record lets a later link erase it.
    for (int tries = 0; tries < 2; ++tries) {
        const uint32_t erased = pda_filedelete(intent.aside.c_str());
        if (erased == 0 || ask_presence(intent.aside) == Presence::absent) {
            intent_drop(intent);
            return 0;
        }
    }
    left->old_content = intent.aside;
    return 0;
}

namespace {

// One record's replace, finished or undone; false when the device could
// not tell enough (the record stays for a later link).
bool repair(ReplaceIntent &r, const std::function<void(const std::string &)> &say) {
    pda_finddata target_entry{};
    const Presence target = ask_presence(r.target, &target_entry);
    const Presence aside = ask_presence(r.aside);
    const Presence copy = ask_presence(r.from);
    if (target == Presence::unknown || aside == Presence::unknown || copy == Presence::unknown) return false;
    if (aside == Presence::absent) {
        // The old file never went aside, or the replace was over: a new copy
        // still there is a leftover.
        if (copy == Presence::present && target == Presence::present && pda_filedelete(r.from.c_str()) == 0)
            say("erased " + r.from + ", a copy an earlier run left beside " + r.target);
        return true;
    }
    if (target == Presence::present) {
        if (target_entry.size != r.size) {
            say(r.target + " and " + r.aside + " both exist; an earlier replace left them as they are");
            return true;
        }
        if (pda_filedelete(r.aside.c_str()) != 0) return false;
        say("erased " + r.aside + ", the old content of " + r.target + " that an earlier run left");
        return true;
    }
    // The old content aside and no target: the cut came between the renames.
    if (copy == Presence::present && pda_filerename(r.from.c_str(), r.target.c_str()) == 0 &&
        shows_new_copy(r.target, r.size) == Presence::present) {
        say("finished replacing " + r.target + ", which an earlier run left cut");
        if (pda_filedelete(r.aside.c_str()) != 0) return false;
        return true;
    }
    // No new copy either: it was put in place and the file has been removed
    // since. What stands aside is older still, and never comes back.
    if (copy == Presence::absent) {
        if (pda_filedelete(r.aside.c_str()) != 0) return false;
        say("erased " + r.aside + ", the old content of " + r.target + ", which was replaced and removed since");
        return true;
    }
    if (ask_presence(r.target) == Presence::absent && pda_filerename(r.aside.c_str(), r.target.c_str()) == 0) {
        say("put back the old content of " + r.target + " from " + r.aside + ", where an earlier run left it");
        return true;
    }
    return false;
}

}   // namespace

void replace_repair_pending(const std::string &port, const std::function<void(const std::string &)> &say) {
    for (ReplaceIntent &r : intent_pending(port))
        if (repair(r, say)) intent_drop(r);
}
