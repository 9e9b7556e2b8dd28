// The device folders of a tavput run as the run finds or makes them, and
// what they hold where --update needs to know.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pda.h"
#include "tree.h"

struct DeviceFolder {
    enum class Is { unknown, there, made, absent, failed };
    Is is = Is::unknown;
    uint32_t status = 0;   // why it failed
    bool listed = false;
    std::map<std::string, pda_finddata> entries;   // by tool_device_name_key, once listed
};

struct DeviceFolders {
    const PutPlan &plan;
    bool dry_run;   // a folder missing is not made, only counted as to be made
    std::vector<DeviceFolder> state = states_of(plan);

    static std::vector<DeviceFolder> states_of(const PutPlan &plan) {
        std::vector<DeviceFolder> states(plan.folders.size());
        for (size_t i = 0; i < states.size(); ++i)
            if (plan.folders[i].there) states[i].is = DeviceFolder::Is::there;
        return states;
    }
};

// Makes sure the device folder i stands, making it (and the folders it
// stands in) where missing; a dry run makes none. 0, or the status of the
// failure, reported once: the folders and files below it fail with it.
uint32_t folder_ready(DeviceFolders &folders, size_t i);

// The device's entry for `target` in folder i, which it lists once for it
// (a folder the run makes or would make holds nothing); null when it holds
// no such name. *status is that of a listing that failed, reported.
const pda_finddata *folder_entry(DeviceFolders &folders, size_t i, const std::string &target, uint32_t *status);
