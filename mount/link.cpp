// The link's life inside the mount: made at start, made again after it was
// lost, and the errno that each status means to a Linux program.
#include <cerrno>

#include "mount.h"
#include "tool.h"

namespace {

bool g_linked = false;
unsigned g_generation = 0;

// Statuses after which the line cannot be trusted: no answer, a garbled one,
// or a port that went away.
bool link_lost(uint32_t status)
{
    return status == PDA_ERR_TIMEOUT || status == PDA_ERR_BADREPLY || status == 21;
}

} // namespace

uint32_t mount_link()
{
    if (g_linked) return 0;
    uint32_t status = tool_link();
    if (status != 0) return status;
    g_linked = true;
    ++g_generation;
    names_prepare();
    return 0;
}

void mount_unlink()
{
    pda_machine_unlink();
    g_linked = false;
}

uint32_t mount_checked(uint32_t status)
{
    if (g_linked && (link_lost(status) || !pda_machine_linked())) mount_unlink();
    return status;
}

unsigned mount_link_generation() { return g_generation; }

int mount_errno(uint32_t status)
{
    if (status == 0) return 0;
    int32_t number = static_cast<int32_t>(status);
    if (number < 0) {
        // The device's own numbers.
        switch (number) {
        case -33: case -42: return ENOENT;
        case -32: return EEXIST;
        case -62: return ENOTEMPTY;
        case -39: return EACCES;
        case -37: return ENOSPC;
        case -24: return EINVAL;
        default: return EIO;
        }
    }
    // System error numbers, in the DOS numbering; the link's own failures
    // (0x10001 and up) are all a failed line.
    switch (status) {
    case 2: case 3: return ENOENT;
    case 5: return EACCES;
    case 8: return ENOMEM;
    case 19: return EROFS;
    case 32: case 33: return EBUSY;
    case 39: case 112: return ENOSPC;
    case 80: case 183: return EEXIST;
    case 87: return EINVAL;
    case 145: return ENOTEMPTY;
    case 206: return ENAMETOOLONG;
    default: break;
    }
    // Errors without a DOS number travel as 0xF000 + errno.
    if (status > 0xF000 && status < 0x10000) return static_cast<int>(status - 0xF000);
    return EIO;
}
