/*
 * Maps failed host calls to the device's error numbers, and those numbers to text. An errno goes
 * through a switch to one number, and that number can then be looked up in a table for its
 * wording. Nothing here keeps state, so the functions can be called in any order.
 */
#include "errors.h"

#include <cerrno>

namespace {

struct ErrorText {
    int32_t number;
    const char *text;
};

// The help text at the end lists the same ten numbers by hand, so a number added here needs a line
// there too.
const ErrorText kErrorTexts[] = {
    {DEV_ERR_FAILED, "General failure"},
    {DEV_ERR_REQUEST, "Invalid request"},
    {DEV_ERR_NAME, "Invalid name"},
    {DEV_ERR_EXISTS, "Name exists already"},
    {DEV_ERR_NOFILE, "File not found"},
    {DEV_ERR_FULL, "Disk full"},
    {DEV_ERR_ACCESS, "Access denied"},
    {DEV_ERR_NODIR, "Directory not found"},
    {DEV_ERR_NOTEMPTY, "Directory not empty"},
    {DEV_ERR_HANDLE, "Invalid handle"},
};

}   // namespace

const char *dev_error_text(int32_t number) {
    for (const ErrorText &e : kErrorTexts)
        if (e.number == number) return e.text;
    return nullptr;
}

int32_t dev_error_from_errno(int err) {
    switch (err) {
    // The host reports ENOENT for a missing folder on the way as well, so both cases end up as
    // "File not found" here.
    case ENOENT: return DEV_ERR_NOFILE;
    case ENOTDIR: return DEV_ERR_NODIR;
    case EEXIST: return DEV_ERR_EXISTS;
    case ENOTEMPTY: return DEV_ERR_NOTEMPTY;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EXDEV:
    case ELOOP: return DEV_ERR_ACCESS;
    case ENOSPC:
    case EDQUOT: return DEV_ERR_FULL;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return DEV_ERR_NAME;
    default: return DEV_ERR_FAILED;
    }
}

const char *dev_error_help() {
    return "  -1   General failure      (any other host failure)\n"
           "  -2   Invalid request      (malformed request text, unknown open mode)\n"
           "  -24  Invalid name         (wildcards or reserved characters in a new name,\n"
           "                             a name too long for an entry record)\n"
           "  -32  Name exists already\n"
           "  -33  File not found\n"
           "  -37  Disk full\n"
           "  -39  Access denied        (read-only file, a path that would leave the drive,\n"
           "                             a directory where a file is needed)\n"
           "  -42  Directory not found  (also a missing drive)\n"
           "  -62  Directory not empty\n"
           "  -65  Invalid handle\n";
}
