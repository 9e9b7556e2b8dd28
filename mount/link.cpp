// The link's life inside the mount: made at start, made again after it was
// lost; requests whose answer was lost asked again; the errno that each
// status means to a Linux program. A port that is gone (unplugged) is seen
// by its node no longer naming the device the link was made on: the link is
// dropped at once, so that the port is not held open, and made again on the
// next request once the node is back.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <atomic>

#include "ask.h"
#include "leftovers.h"
#include "linked.h"
#include "pda.h"
#include "syserr.h"
#include "tool.h"
#include "turns.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_linked{false};   // also read by the main thread
unsigned g_generation = 0;
std::atomic<bool> g_stopping{false};
uint32_t g_link_failure = 0;           // why the last try to link failed; 0 after a link
bool g_port_lost = false;              // the port went away since the last link
std::atomic<dev_t> g_port_device{0};   // the device the link was made on
Clock::time_point g_relinked_at{};

// A try that took this long was not a lost answer but a device that keeps
// sending (a listing that never ends): asking again would only wait as long.
constexpr auto kLongTry = std::chrono::seconds(60);

// The port is gone (unplugged, closed under us).
bool port_gone(uint32_t status) { return status == tav::kStatusNotReady || !pda_machine_linked(); }

// The device the port's node names now; 0 when there is none.
dev_t port_device() {
    struct stat st;
    return stat(tool_port_path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
}

}   // namespace

bool mount_port_missing() { return g_linked && port_device() != g_port_device; }

void mount_let_gone_port_go() {
    if (!mount_port_missing()) return;
    g_port_lost = true;
    mount_unlink();
}

uint32_t mount_link() {
    mount_need_line();
    mount_let_gone_port_go();
    if (g_linked) return 0;
    const uint32_t status = tool_link();
    if (status != 0) {
        // Told once for each outage; the first link's failure is the start's to tell.
        if (g_generation > 0 && status != g_link_failure)
            std::fprintf(stderr, "tavmount: no link to the device (%s); operations that need it fail with EIO\n",
                         tool_error_text(status).c_str());
        g_link_failure = status;
        g_port_lost = true;
        return tav::kStatusNotReady;
    }
    if (g_port_lost && g_generation > 0) {
        std::fprintf(stderr, "tavmount: linked to the device again\n");
        g_relinked_at = Clock::now();
    }
    g_link_failure = 0;
    g_port_lost = false;
    g_linked = true;
    g_port_device = port_device();
    ++g_generation;
    // Replaces that a cut link or an ended run left between their renames.
    leftovers_repair();
    return 0;
}

uint32_t mount_link_failure() { return g_link_failure; }

std::chrono::steady_clock::time_point mount_relinked_at() { return g_relinked_at; }

bool mount_linked() { return g_linked; }

void mount_unlink() {
    pda_machine_unlink();
    g_linked = false;
}

uint32_t mount_checked(uint32_t status) {
    // A request without the line must not have talked to the device.
    if (!mount_holds_line()) throw std::logic_error("the device was asked without the line");
    if (g_linked && (tool_answer_lost(status) || port_gone(status))) mount_unlink();
    return status;
}

unsigned mount_link_generation() { return g_generation; }

void mount_close_handle(char *handle, unsigned generation) {
    if (handle == nullptr) return;
    if (generation == g_generation) mount_checked(pda_fileclose(handle));
    else std::free(handle);
}

int64_t mount_chunk_bytes() {
    // The library's chunk limit: the device's largest frame less the room
    // of the request around the content.
    uint16_t frame = 0;
    pda_query_capability(PDA_CAP_MAXFRAME, &frame, sizeof frame);
    return frame > 100 ? frame - 100 : 4096;
}

uint32_t mount_request(const std::function<uint32_t()> &call, uint32_t done_if_repeated) {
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
        if (tries == kRequestTries || mount_stopping() || std::chrono::steady_clock::now() - started > kLongTry) {
            mount_unlink();
            return status;
        }
        if (tries == kLostBeforeRelink) mount_unlink();
    }
}

unsigned long mount_desync_seen() { return tool_desync_reports; }

// Nothing is drawn: the frame's progress function only counts these.
void mount_progress(int32_t code, int32_t value) {
    if (code == PDA_PG_DESYNC) tool_progress(code, value);
}

void mount_stop() {
    g_stopping = true;
    pda_request_cancel();
}

bool mount_stopping() { return g_stopping; }

int mount_errno(uint32_t status) {
    if (status == 0) return 0;
    if (static_cast<int32_t>(status) < 0) {
        // The device's own numbers.
        switch (status) {
        case PDA_ERR_DEV_NOFILE:
        case PDA_ERR_DEV_NODIR: return ENOENT;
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
