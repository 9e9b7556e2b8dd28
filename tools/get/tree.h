// tavget's whole trees: a device folder listed folder by folder, and the
// PC folders its copy goes into, made below the copy's root and nowhere else.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pda.h"

// A name the device listed that can stand in a PC folder: not empty, no
// "." or "..", no separator of either side.
bool is_plain_name(const std::string &name);

struct GetFile {
    std::string source;   // device path
    std::string below;    // the PC folder it goes into, below the copy's root ("" or "A/B")
    pda_finddata entry;
};

struct GetPlan {
    std::vector<std::string> folders;   // every folder below the root, parents first ("A", "A/B")
    std::vector<GetFile> files;
    uint32_t first = 0;   // the first failure of the listings
};

// Lists the device folder `folder` (ending in "\") and every folder below
// it, one listing each (with `until_agreed`, a copy checked with /V, until
// two listings agree), depth first, each folder's entries in the listing's
// order: the files whose names match `pattern` (as the lister matches them)
// go into the plan. A folder that cannot be listed, or whose name the PC
// cannot hold, is named, counts as a failure, and the run goes on without
// it. The status of the first listing (of `folder` itself), reported.
uint32_t plan_device_tree(const std::string &folder, const std::string &pattern, bool until_agreed, GetPlan &plan);

// The PC folder a device folder named `name` is copied into, as cp -r has
// it: DEST holds the copy under that name when it is a PC folder, and is the
// copy when it does not exist yet (a drive's root, without a name, is
// copied into DEST itself). Empty after a message when DEST is something
// else, or the copy's place in it is taken by a symbolic link.
std::string pc_tree_root(const char *dest, const std::string &name, uint32_t *status);

// The PC folders of a copy below its root, made as they are needed. One
// that stands as something else than a folder (a file, or a symbolic link,
// which would lead the copy outside the root) is named once and fails, with
// everything below it.
struct PcFolders {
    std::string root;                        // with no "/" at its end, but "/" itself
    bool dry_run;                            // nothing is made
    std::map<std::string, uint32_t> ready;   // by path below the root: 0, or the status it failed with
};
// The PC path of `below` (root itself for ""); 0 once it stands, else the
// status of the failure, reported the first time.
uint32_t pc_folder_ready(PcFolders &folders, const std::string &below, std::string *path);
