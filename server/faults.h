// Scripted faults: which request gets which wrong answer.
#pragma once

#include "frame.h"
#include "options.h"

#include <vector>

// Counts the request against every rule of its command and returns the rule
// that applies to it, or nullptr.
const FaultRule *fault_match(std::vector<FaultRule> &rules, int command);

// The answer a fault gives in place of the normal one (for short: the
// normal reply, which the caller sends cut).
Reply fault_reply(const FaultRule &rule, const Reply &normal);
