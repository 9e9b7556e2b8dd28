// tavput's device side: the target name, and the copy sent so that a file
// that was there is never lost.
#pragma once

#include <cstdint>
#include <string>

#include "pda.h"
#include "source.h"

// The device's answer about one name: whether it was asked, the status and
// the entry.
struct Query {
    bool asked = false;
    uint32_t status = 0;
    pda_finddata entry{};
};

// The target name; *dest_query keeps the device's answer about DEST when it
// was asked.
std::string target_name(const char *source, const char *dest, Query *dest_query);

// How the copy goes in: over nothing (written under the target name, which
// the device checks as it opens it), or over an existing file (written
// under a temporary name and put in the target's place once checked).
enum class Over { nothing, file };

// One query of the target, before anything is sent: the refusals the
// device would give at the open of the target come here, with their status
// and report. A pattern the device has to judge itself at the open.
uint32_t look_at_target(const std::string &target, const char *dest, const Query &dest_query, Over *over);

// Sends the block to the target without ever losing a file that was there:
// over an existing file it goes under a temporary name first. Time and flags
// follow only a complete copy, and their own failures do not decide the run.
uint32_t send(const Source &src, const char *source, const std::string &target, Over over, bool verify);

// Finishes or undoes, after the link, the replaces on this port that an
// earlier run left cut between their renames; each file changed is named.
void repair_earlier_replaces();
