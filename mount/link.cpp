// The link's life inside the mount: made at start, made again after it was
// lost; requests whose answer was lost asked again; the errno that each
// status means to a Linux program.
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <atomic>

#include "mount.h"
#include "replace.h"
#include "syserr.h"
#include "tool.h"

namespace {

bool g_linked = false;
unsigned g_generation = 0;
std::atomic<bool> g_stopping{false};

// Tries of one request, as the library makes of a file chunk.
constexpr int kTries = 4;
// After this many lost answers in a row the link is made anew for the
// remaining tries: a device that restarted has forgotten it.
constexpr int kLostBeforeRelink = 2;
// A try that took this long was not a lost answer but a device that keeps
// sending (a listing that never ends): asking again would only wait as long.
constexpr auto kLongTry = std::chrono::seconds(60);

// The port is gone (unplugged, closed under us).
bool port_gone(uint32_t status) { return status == tav::kStatusNotReady || !pda_machine_linked(); }

} // namespace

uint32_t mount_link()
{
    if (g_linked) return 0;
    uint32_t status = tool_link();
    if (status != 0) return status;
    g_linked = true;
    ++g_generation;
    // Replaces that a cut link or an ended run left between their renames.
    replace_repair_pending(tool_port_path(),
                           [](const std::string &line) { std::fprintf(stderr, "tavmount: %s\n", line.c_str()); });
    return 0;
}

void mount_unlink()
{
    pda_machine_unlink();
    g_linked = false;
}

uint32_t mount_checked(uint32_t status)
{
    if (g_linked && (tool_answer_lost(status) || port_gone(status))) mount_unlink();
    return status;
}

unsigned mount_link_generation() { return g_generation; }

uint32_t mount_request(const std::function<uint32_t()> &call, uint32_t done_if_repeated)
{
    uint32_t status = 0;
    for (int tries = 1;; ++tries) {
        if ((status = mount_link()) != 0) return status;
        const auto started = std::chrono::steady_clock::now();
        status = call();
        if (tries > 1 && status == done_if_repeated && done_if_repeated != 0) return 0;
        if (!tool_answer_lost(status)) {
            if (port_gone(status)) mount_unlink();
            return status;
        }
        if (tries == kTries || mount_stopping() || std::chrono::steady_clock::now() - started > kLongTry) {
            mount_unlink();
            return status;
        }
        if (tries == kLostBeforeRelink) mount_unlink();
    }
}

unsigned long mount_desync_seen() { return tool_desync_reports; }

// Nothing is drawn: the frame's progress function only counts these.
void mount_progress(int32_t code, int32_t value)
{
    if (code == PDA_PG_DESYNC) tool_progress(code, value);
}

void mount_stop()
{
    g_stopping = true;
    pda_request_cancel();
}

bool mount_stopping() { return g_stopping; }

int mount_errno(uint32_t status)
{
    if (status == 0) return 0;
    if (static_cast<int32_t>(status) < 0) {
        // The device's own numbers.
        switch (status) {
        case PDA_ERR_DEV_NOFILE: case PDA_ERR_DEV_NODIR: return ENOENT;
        case PDA_ERR_DEV_EXISTS: return EEXIST;
        case PDA_ERR_DEV_NOTEMPTY: return ENOTEMPTY;
        case PDA_ERR_DEV_ACCESS: return EACCES;
        case PDA_ERR_DEV_FULL: return ENOSPC;
        case PDA_ERR_DEV_BADNAME: return EINVAL;
        default: return EIO;
        }
    }
    // A port that is gone, and the link's own failures, are a failed line;
    // a system error number goes back to the errno it came from.
    if (status == tav::kStatusNotReady || tool_is_link_status(status)) return EIO;
    const int err = tav::sys_errno_from_status(status);
    return err != 0 ? err : EIO;
}
