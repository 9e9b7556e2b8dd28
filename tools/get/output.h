// tavget's PC side: the file to write, made ready before the device is
// asked for anything, and written so that a file that was there is never
// lost.
#pragma once

#include <cstdint>
#include <string>

#include <unistd.h>

#include "pcfile.h"
#include "pda.h"

// Reports a failure of the PC side; the status keeps the system numbering.
uint32_t pc_failure(int err, const char *what);

// The PC side of the copy, made ready before the device is linked: a
// temporary file beside the file to write, which replaces it only once
// complete, or, for a target that is no regular file (a FIFO, a device), the
// target itself, opened to be written in place. Whatever way the run ends
// before the replacement, the temporary file goes again.
struct Output {
    std::string path;   // the file written: the target, or the one its links name
    std::string temp;   // empty when written in place
    FileDescriptor file;
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() {
        if (!temp.empty()) unlink(temp.c_str());
    }
};

// Works out the PC file to write before the device is linked (printing
// "directory: FOLDER   exists" where the destination names a file in an
// existing folder); empty, with err set, when there is none.
std::string target_name(const char *source, const char *dest, int &err);

// "Could not open destination file" for `path`, and where hints are shown
// the path and the cause; the status.
uint32_t destination_refused(const std::string &path, int err);

// Works out the PC file to write for the device file `source` and makes
// it ready (Output): a failure is reported ("Could not open destination
// file") and its status returned.
uint32_t open_target(const char *source, const char *dest, Output &out);

// Writes the data. A file written in place (a FIFO, a device) keeps its own
// mode and times; a failure never leaves a truncated file behind nor
// destroys one that was there.
uint32_t store(Output &out, const char *data, const pda_finddata &entry);
