// The table of the mount's file system operations.
#pragma once

#include <fuse.h>

fuse_operations mount_operations();
