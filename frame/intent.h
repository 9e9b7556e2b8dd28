// Records of replaces under way, kept on the PC: a replace cut between its
// renames (a pulled cable, a killed run) is finished or undone at the next
// link from what its record names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReplaceIntent {
    std::string port;     // the port the device was linked on
    std::string target;   // the file being replaced
    std::string aside;    // where its old content goes first
    std::string from;     // the complete, checked new copy
    int32_t size = 0;     // of the new copy
    std::string record;   // the record's own file on the PC
};

// Keeps the record on the PC (under $XDG_STATE_HOME/tavwire, or
// ~/.local/state/tavwire), on the disk before it returns. False when it
// could not be written: the replace then goes on without one.
bool intent_keep(ReplaceIntent &intent);
// The replace is over: its record goes.
void intent_drop(ReplaceIntent &intent);
// The records kept for replaces on `port`.
std::vector<ReplaceIntent> intent_pending(const std::string &port);
