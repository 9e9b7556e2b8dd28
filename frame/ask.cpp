#include "ask.h"

#include "tool.h"
#include "walk.h"

uint32_t ask_entry(const char *name, pda_finddata *entry) {
    uint32_t status = 0;
    for (int ask = 0; ask < kAskTries; ++ask) {
        pda_finddata got{};
        status = pda_file_getdata(name, &got);
        // The device answers with the path as it was sent: a record of
        // another name is another request's answer.
        if (status == 0 && !tool_same_device_name(got.name, name)) status = PDA_ERR_BADREPLY;
        if (status == 0) *entry = got;
        // Only a record or the word that there is none answers: anything
        // else (a refusal, a lost or garbled answer) is asked again.
        if (status == 0 || status == PDA_ERR_DEV_NOFILE || status == PDA_ERR_DEV_NODIR || !tool_is_link_status(status))
            return status;
    }
    return status;
}

Presence ask_presence(const std::string &name, pda_finddata *entry) {
    pda_finddata got{};
    const uint32_t status = ask_entry(name.c_str(), &got);
    if (status == 0) {
        if (entry) *entry = got;
        return Presence::present;
    }
    if (status == PDA_ERR_DEV_NOFILE || status == PDA_ERR_DEV_NODIR) return Presence::absent;
    return Presence::unknown;
}
