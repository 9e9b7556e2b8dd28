// Temporary copies a store gave up but could not erase: a device that
// refused (a file it still holds open) or a line that failed would leave a
// ~TW file on the device for good. Likewise a replace whose renames a
// refusal cut, with the link up: the name would be missing until the next
// link. They are asked for again now and then, only while the link is up
// anyway (a device that stopped answering is not asked again and again),
// and a last time at the end of the mount.
#include "leftovers.h"
#include "linked.h"
#include "pda.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "intent.h"
#include "replace.h"
#include "tool.h"
#include "walk.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kEvery = std::chrono::seconds(2);

std::vector<std::string> g_left;   // device paths
bool g_cut = false;                // a replace's record is kept
Clock::time_point g_tried{};

void repair() {
    const std::string port = tool_port_path();
    replace_repair_pending(port, [](const std::string &line) { std::fprintf(stderr, "tavmount: %s\n", line.c_str()); });
    g_cut = !intent_pending(port).empty();
}

// Whether the copy is gone now.
bool erase(const std::string &device) {
    const uint32_t status = mount_checked(pda_filedelete(device.c_str()));
    return status == 0 || status == PDA_ERR_DEV_NOFILE;
}

}   // namespace

void leftovers_erase(const std::string &device) {
    if (device.empty()) return;
    if (mount_link() == 0 && erase(device)) return;
    if (std::find(g_left.begin(), g_left.end(), device) == g_left.end()) g_left.push_back(device);
    g_tried = Clock::now();
}

void leftovers_taken(const std::string &device) {
    std::erase_if(g_left, [&](const std::string &left) { return tool_same_device_name(left, device); });
}

void leftovers_moved(const std::string &from_device, const std::string &to_device) {
    const std::string folder = tool_device_name_key(from_device + "\\");
    for (std::string &left : g_left)
        if (left.size() > folder.size() && tool_device_name_key(left.substr(0, folder.size())) == folder)
            left = to_device + left.substr(from_device.size());
}

void leftovers_aside(const std::string &target, const std::string &aside) {
    for (ReplaceIntent &r : intent_pending(tool_port_path()))
        if (r.target == target && r.aside == aside) intent_drop(r);
    leftovers_erase(aside);
}

void leftovers_repair() {
    g_cut = true;
    if (mount_linked()) repair();   // else at the next link
    g_tried = Clock::now();
}

void leftovers_retry(bool now) {
    if ((g_left.empty() && !g_cut) || !mount_linked() || mount_stopping()) return;
    if (!now && Clock::now() - g_tried < kEvery) return;
    g_tried = Clock::now();
    if (g_cut) repair();
    for (auto it = g_left.begin(); it != g_left.end() && mount_linked();)
        it = erase(*it) ? g_left.erase(it) : std::next(it);
}
