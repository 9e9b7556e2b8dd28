// Scripted faults: which request gets which wrong answer.
#pragma once

#include "frame.h"
#include "line.h"
#include "options.h"

#include <string>
#include <vector>

// Counts the request against every rule of its command and returns the rule
// that applies to it, or nullptr.
const FaultRule *fault_match(std::vector<FaultRule> &rules, int command);

// Whether a request under this fault is carried out before it is answered.
bool fault_carries_out(FaultKind kind);

// The request as a corrupt fault carries it out: a write's first data byte
// changed, anything else as it came.
Request fault_corrupt(const Request &request);

// The answer a fault gives in place of the normal one (for short: the
// normal reply, which the caller sends cut).
Reply fault_reply(const FaultRule &rule, const Reply &normal);

// The bytes of a flipped answer: byte rule.byte (or the last) changed.
std::string fault_flip(const FaultRule &rule, std::string bytes);

// Sends the bytes of a faulted answer the way the fault says: after a
// pause (late), one byte at a time (slow), or twice (dup); at once otherwise.
void fault_send(Line &line, const FaultRule &rule, const std::string &bytes, volatile sig_atomic_t &stop);

// The next few thousand bytes of an endless listing stream; `next` counts
// the entries made so far.
std::string fault_flood_entries(long &next);
