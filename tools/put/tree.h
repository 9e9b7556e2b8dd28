// tavput's plan of a run over several sources: the device folders it goes
// into (whole PC trees become device folders) and the files it copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kNoFolder = static_cast<size_t>(-1);

struct PutFolder {
    std::string path;            // device path, ending in "\"
    size_t parent = kNoFolder;   // the folder it stands in, where the run may have to make that too
    bool there = false;          // the run has seen it stand already
};

struct PutFile {
    std::string source;   // PC path
    std::string target;   // device path
    int64_t size = 0;     // as the plan found it (0 when unknown)
    size_t folder = 0;    // the device folder it goes into
};

struct PutPlan {
    std::vector<PutFolder> folders;
    std::vector<PutFile> files;
    uint32_t first = 0;   // the first failure met while planning (a PC folder that could not be read)
};

// A source file into folder `folder` under its base name.
void plan_file(const std::string &source, size_t folder, PutPlan &plan);

// What lies below the PC folder `dir`, planned into the device folder
// `folder`: its files, and its folders as new device folders, in name order,
// depth first. Symbolic links are not followed (as cp -r copies a link as a
// link, which the device cannot hold), nor is anything that is neither a
// file nor a folder: each is named and left out. A PC name that holds "\"
// cannot stand on the device; it and a folder that cannot be read are named
// and count as failures.
void plan_below(const std::string &dir, size_t folder, PutPlan &plan);
