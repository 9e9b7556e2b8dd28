// Who may act now (turns.cpp). A few loop threads receive the kernel's
// requests; two turns, taken in this order, decide which of them acts:
//
// - the line: the one request that talks to the device (the library and the
//   link), from its first exchange until its answer is sent;
// - the state: the mount's kept listings, contents and open files, which
//   one thread at a time reads or changes.
//
// A request that may be answered from what is kept (a lookup, a listing, a
// read, an open for reading, a close that stores nothing) takes only the
// state, and the line as well only once it needs it; if another request has
// the line then, it is served again from the start once the line is free
// (nothing it did so far changed anything). Every other request takes the
// line first. While a long transfer waits for a chunk, the lender gives the
// state away: what is kept answers at once, and a request that needs the
// line waits at most for that chunk, as the transfer gives the line away
// too between chunks.
#pragma once

#include <cstdint>
#include <functional>

// What the request this thread serves now may be answered from: only what
// is kept (true), or the line as well (false). Set by the loop per request.
void mount_serving_kept(bool kept);

// Every request of the kernel is served holding its turns, from its first
// operation until its answer is sent; taking them again is nothing. A thread
// outside the loop (the start, the end, the kernel's words) takes both.
void mount_take_turn();
void mount_give_turn();

// Whether this thread may talk to the device now: it holds the line, or it
// is outside the loop, where nothing else runs.
bool mount_holds_line();

// The request needs the device from here on. The line taken, or, when
// another request has it, MountLineBusy thrown to the guard, which serves
// the request again once it has the line. Nothing for a thread outside the
// loop (the start and the end of the mount, when no request runs).
struct MountLineBusy {};
void mount_need_line();
// The line taken when nobody has it or waits for it; whether this thread
// holds it now.
bool mount_try_line();
// In the guard, after MountLineBusy: the state given back, the line and then
// the state taken.
void mount_wait_for_line();

// One chunk of a long transfer, made with the state given away: `call` may
// only talk to the device and fill its own buffers. `*others` is set when
// another request was served meanwhile (kept answers may have set the
// kernel's times anew), and left as it was otherwise.
uint32_t mount_lend(const std::function<uint32_t()> &call, bool *others = nullptr);

// Between two chunks of a long transfer: both turns go to every thread
// waiting for either now and come back; true when one did. Everything the
// transfer relies on may have changed meanwhile and is looked at again.
// Lookups, getattr and listings never give the line away: the cache sets,
// for the answer about to be sent, how long the kernel keeps its names and
// attributes (cache_kernel_timeouts), and another request would set that
// anew meanwhile (a listing that lent the state sets it again after). Those
// that do (reads, writes, opens, flushes, syncs,
// releases, truncates, creates, unlinks, renames) answer without such a
// time, or FUSE makes their answer from a getattr it asks right before it.
bool mount_yield();
