// UUCP-style lock files: "LCK..NAME" in the lock directory, holding the PID
// of the process that uses the serial device NAME. Other serial programs mark
// their ports this way; the library honours their files and writes its own.
#pragma once

#include <string>

// True when a lock file of another live process names the device at path.
// Files of dead processes and files that name no process are not counted.
bool lockfile_held_by_other(const std::string &device_path);

// Writes this process's lock file for the device in the first lock directory
// that allows it, replacing a stale one. False when a live other process holds
// a lock file for the device (the port is busy); true also when no directory
// could take the file.
bool lockfile_take(const std::string &device_path);

// Removes the file lockfile_take wrote, if it still names this process. Safe
// in a signal handler and at exit; does nothing when no file was written.
void lockfile_release();
