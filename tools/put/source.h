// tavput's PC side: the source file, read whole before it is sent, and the
// device flags it stands for.
#pragma once

#include <cstdint>

#include <sys/stat.h>

#include "pcfile.h"

struct Source {
    FileDescriptor file;
    struct stat status {};
    FileBlock block;
};

// The text after the last "/" of a PC path.
const char *base_name(const char *path);

// Opens and checks the source, reading nothing yet (as a dry run does).
// Writes its own message and returns the status of a refusal.
uint32_t open_source(const char *name, bool check_xattrs, Source &src);

// Opens, checks and reads the source, so that a file that cannot be sent
// whole is refused before anything is sent. Writes its own message and
// returns the status of a refusal.
uint32_t load_source(const char *name, bool check_xattrs, Source &src);

// The device flags of the PC file `name`: read-only, hidden (a name that
// begins with "."), modified (every regular file).
uint32_t pc_attributes(const Source &src, const char *name);
