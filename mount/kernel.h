// What the kernel keeps of the mount's names and attributes, told to forget
// a path whose state the mount no longer knows (a step whose outcome the
// device left in doubt). The kernel takes such word only from a thread that
// serves no request: while a request is served it may hold the very folder
// lock that the word needs, so a thread of its own sends it.
#pragma once

#include <fuse.h>

#include <string>

// Starts the thread for this mount; kernel_end stops it before FUSE goes.
void kernel_start(struct fuse *fuse);
void kernel_end();
// The kernel is to forget what it keeps of path (its name and attributes).
void kernel_forget(const std::string &path);
// After a reply: gives the words asked for during it a moment to be taken,
// so that the next request already sees them; never waits long, as a word
// may wait for a request still to be read.
void kernel_settle();
