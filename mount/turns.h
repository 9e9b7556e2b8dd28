// One operation at a time (turns.cpp). A few loop threads receive the
// kernel's requests, but only the one that holds the mount's turn serves:
// the line sees one request at a time and the shared state needs no lock of
// its own. Long transfers give the turn away between chunks, so that what is
// kept answers meanwhile; the main thread only waits for the end (a signal,
// or the loop ending by an unmount).
#pragma once

// Every request of the kernel is served holding the turn, from its first
// operation until its answer is sent; taking it again is nothing.
void mount_take_turn();
void mount_give_turn();
// Between two chunks of a long transfer: the turn goes to every thread
// waiting for it now and comes back; true when one did. Everything the
// transfer relies on may have changed meanwhile and is looked at again.
// Lookups, getattr and listings never give the turn away: the cache sets,
// for the answer about to be sent, how long the kernel keeps its names and
// attributes (cache_kernel_timeouts), and another request would set that
// anew meanwhile. Those that do (reads, writes, opens, flushes, syncs,
// releases, truncates, creates, unlinks, renames) answer without such a
// time, or FUSE makes their answer from a getattr it asks right before it.
bool mount_yield();
