// Replacing a device file so that it is never lost: the new content is
// stored under a temporary name in the target's folder and checked there,
// and only then put in the target's place. Used by tavput and the mount.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A fresh temporary name in the device folder of `target`
// ("M:\DOCS\A.TXT" -> "M:\DOCS\~TW3F9A1.TMP"): "~TW", five random hex
// digits and ".TMP", an 8.3 name that any device name rule allows. Opening
// a name for writing truncates what it holds, so the caller makes sure no
// such file exists before it stores under the name.
std::string replace_temp_name(std::string_view target);

// What replace_device_file leaves when it fails.
struct ReplaceLeft {
    std::string old_content;   // device file now holding the target's old content; empty when it is in place (or gone by success)
};

// Puts the complete device file `from` in the place of `target` (same
// folder). The device refuses to rename onto an existing name, so an
// existing target is first renamed aside, `from` renamed into its place and
// the aside copy erased; when `from` cannot be renamed, the aside copy is
// renamed back. A step whose answer was lost, or may have been another
// request's, is settled by asking the device which of the names it holds
// before anything is erased, so a lost answer never costs the old content
// while the link works.
// Returns 0 when `from` stands as `target`, else the status of the step that
// failed. On failure *left (when not null) names where the old content is,
// if not in place. On success a leftover aside copy that could not be erased
// is named in left->old_content too.
uint32_t replace_device_file(const std::string &from, const std::string &target, bool target_exists,
                             ReplaceLeft *left);
