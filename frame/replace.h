// Replacing a device file so that it is never lost: the new content is
// stored under a temporary name in the target's folder and checked there,
// and only then put in the target's place. Used by tavput and the mount.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "syserr.h"

// A fresh temporary name in the device folder of `target`
// ("M:\DOCS\A.TXT" -> "M:\DOCS\~TW3F9A1.TMP"): "~TW", five random hex
// digits and ".TMP", an 8.3 name that any device name rule allows.
std::string replace_temp_name(std::string_view target);

// A temporary name beside `target` that names no file yet: opening a name
// for writing empties what it holds. `known`, when given, may answer for the
// device without a request: 1 the name is taken, 0 it is free, -1 it cannot
// say. 0 with the name in *temp, or the status of the failed search.
uint32_t replace_free_temp_name(const std::string &target, std::string *temp,
                                const std::function<int(const std::string &)> &known = nullptr);

// The target as the new copy was based on: a replace never overwrites a
// change on the device that its writer did not see.
struct ReplaceBase {
    int32_t size = 0;
    int32_t mtime = 0;
};
// The status of a replace whose target is no longer what ReplaceBase says.
inline constexpr uint32_t kReplaceChanged = tav::sys_status_from_errno(ESTALE);

// What replace_device_file leaves when it fails.
struct ReplaceLeft {
    std::string
        old_content;   // device file now holding the target's old content; empty when it is in place (or gone by success)
};

// Puts the complete device file `from` (of `size` bytes) in the place of
// `target` (same folder). The device renames onto no existing name, so an
// existing target is first renamed aside, `from` renamed into its place,
// and the aside copy erased only once the device shows `size` bytes under
// the target's name; when `from` does not get there, the aside copy is
// renamed back. While the renames are under way a record on the PC names
// the three files, so that a replace cut between them is finished or undone
// at the next link (replace_repair_pending). With `base`, the target must
// still have that size and time, else nothing is done and the status is
// kReplaceChanged.
// Returns 0 when `from` stands as `target`, else the status of the step that
// failed. On failure *left (when not null) names where the old content is,
// if not in place. On success a leftover aside copy that could not be erased
// is named in left->old_content too.
uint32_t replace_device_file(const std::string &from, const std::string &target, bool target_exists, int32_t size,
                             ReplaceLeft *left, const ReplaceBase *base = nullptr);

// Finishes or undoes the replaces on `port` that an earlier run on this PC
// left cut between their renames, as their records say; `say` gets one line
// for each file it changed. Costs no request when no record is kept.
void replace_repair_pending(const std::string &port, const std::function<void(const std::string &)> &say);
