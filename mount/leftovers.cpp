// Temporary copies a store gave up but could not erase: a device that
// refused (a file it still holds open) or a line that failed would leave a
// ~TW file on the device for good. They are asked for again now and then,
// only while the link is up anyway (a device that stopped answering is not
// asked again and again), and a last time at the end of the mount.
#include "leftovers.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "mount.h"
#include "walk.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kEvery = std::chrono::seconds(2);

std::vector<std::string> g_left;   // device paths
Clock::time_point g_tried{};

// Whether the copy is gone now.
bool erase(const std::string &device)
{
    const uint32_t status = mount_checked(pda_filedelete(device.c_str()));
    return status == 0 || status == PDA_ERR_DEV_NOFILE;
}

} // namespace

void leftovers_erase(const std::string &device)
{
    if (device.empty()) return;
    if (mount_link() == 0 && erase(device)) return;
    if (std::find(g_left.begin(), g_left.end(), device) == g_left.end()) g_left.push_back(device);
    g_tried = Clock::now();
}

void leftovers_taken(const std::string &device)
{
    std::erase_if(g_left, [&](const std::string &left) { return tool_same_device_name(left, device); });
}

void leftovers_retry(bool now)
{
    if (g_left.empty() || !mount_linked() || mount_stopping()) return;
    if (!now && Clock::now() - g_tried < kEvery) return;
    g_tried = Clock::now();
    for (auto it = g_left.begin(); it != g_left.end() && mount_linked();)
        it = erase(*it) ? g_left.erase(it) : std::next(it);
}
