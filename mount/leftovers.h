// Temporary copies on the device that a store gave up and could not erase at
// once (the device refused, or the line failed): erased later in the
// mount's life (leftovers.cpp).
#pragma once

#include <string>

// Erases a temporary copy now where the link works, else keeps its device
// path to erase later. Empty: nothing.
void leftovers_erase(const std::string &device);
// The mount put a file of its own at `device` (a store or a rename): what
// was left under that name is gone, and the name is never erased for it.
void leftovers_taken(const std::string &device);
// A folder was renamed on the device: the copies left in it are there now.
void leftovers_moved(const std::string &from_device, const std::string &to_device);
// A replace that put its copy in place but could not erase the old content
// aside: the aside copy is a leftover like a temporary, and the replace's
// record goes (a repair of it would put the old content back once the file
// is gone).
void leftovers_aside(const std::string &target, const std::string &aside);
// A replace left cut between its renames, or with its old content aside
// (its record kept on the PC): finished or undone now where the link works,
// else later, so that a name is not missing until the next link.
void leftovers_repair();
// Tries the kept ones again while the link is up, at most every few seconds
// unless `now`; called after every operation, and at the end.
void leftovers_retry(bool now);
