// Asking the device about one name after a step whose answer may have been
// lost: the one place, for the programs and the mount, that says how often
// such a question is asked and which answers count.
#pragma once

#include <cstdint>
#include <string>

#include "pda.h"

// How often a question about a name is asked when its answer is lost.
inline constexpr int kAskTries = 3;

// How often a request whose answer was lost is made in all, and after how
// many lost answers in a row the link is made anew for the remaining tries
// (a device that restarted has forgotten it).
inline constexpr int kRequestTries = 4;
inline constexpr int kLostBeforeRelink = 2;

enum class Presence { absent, present, unknown };

// What the device says of `name`: present (its entry into *entry when not
// null), absent ("no such file", or "no such folder" for its folder), or
// unknown when no such answer could be had in kAskTries asks. Only an answer
// to this very question counts: a record that names the path asked.
Presence ask_presence(const std::string &name, pda_finddata *entry = nullptr);

// The entry of `name`, asked again while the answer is neither a record nor
// "no such file" (kAskTries in all): 0, or the status of the last ask.
uint32_t ask_entry(const char *name, pda_finddata *entry);
