// The emulated device's own error numbers, sent in "ERR" replies.
#pragma once

#include <cstdint>

enum : int32_t {
    DEV_ERR_FAILED = -1,      // any other host failure
    DEV_ERR_REQUEST = -2,     // malformed request text or unknown mode
    DEV_ERR_NAME = -24,       // invalid name
    DEV_ERR_EXISTS = -32,     // name exists already
    DEV_ERR_NOFILE = -33,     // missing file
    DEV_ERR_FULL = -37,       // disk full
    DEV_ERR_ACCESS = -39,     // access denied
    DEV_ERR_NODIR = -42,      // missing directory or drive
    DEV_ERR_NOTEMPTY = -62,   // directory not empty
    DEV_ERR_HANDLE = -65,     // unknown handle
};

// The text for an error number, or nullptr for a number the device does not know.
const char *dev_error_text(int32_t number);

// The device error for a failed host call's errno.
int32_t dev_error_from_errno(int err);

// "  -33  missing file\n" lines for --help.
const char *dev_error_help();
