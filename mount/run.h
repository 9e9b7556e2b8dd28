// The run of a mount: linking (in the background program itself, so that
// the port's lock file names it), mounting, serving, and the end.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

struct RunRequest {
    std::string mountpoint;   // absolute
    bool foreground = false;
    std::vector<std::string> fuse_options;   // for FUSE, without -o
    int64_t cache_size = int64_t{1} << 30;   // bytes of file content kept on the PC
    int cache_timeout = 20;                  // seconds a listing is trusted
};

// Serves the mount to its end; the exit code.
int run_mount(const RunRequest &request);

// Removes the empty folders of kept contents that killed mounts left in
// `base`; never one of a mount that still runs (stale.cpp).
void stale_folders_remove(const std::string &base);
// Marks this mount's folder in `base` as in use, for as long as it runs.
void stale_folder_hold(const std::string &base);
