// tavlist --json: one device entry as a JSON object.
#pragma once

#include <string>

#include "pda.h"

// {"name":..,"path":..,"size":..,"time":..,"attributes":..,"attrib":..,"directory":..}
// for the entry `name` in the listing folder `prefix`. The time is the
// device's wall-clock time with the PC's standard offset, as the copy
// programs convert it ("2024-01-02T03:04:05+01:00"); the attributes are the
// letters R H A S D of the bits set, as tavflags shows them.
std::string json_entry(const std::string &prefix, const std::string &name, const pda_finddata &entry);

// TEXT as a JSON string, quotes included: control characters escaped, and
// each byte that is no part of valid UTF-8 as U+FFFD.
std::string json_string(const std::string &text);
