// The mount's link with the device (link.cpp): made when needed, dropped
// when it fails, made anew on the next operation that needs the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Links when the link is down (at start, or after a lost link), or anew
// when the port's node names another device than the one linked (unplugged
// and plugged again). 0, or the not-ready status for any failure (EIO to
// programs: a device that is gone never reads as a missing file).
uint32_t mount_link();
// Whether the port's node no longer names the device linked (safe from any
// thread), and, on the loop's thread, the link dropped then: a port held
// open after its adapter was pulled would make the system give the adapter
// another name when it comes back.
bool mount_port_missing();
void mount_let_gone_port_go();
// Why the last try to link failed (the library's status); 0 once linked.
uint32_t mount_link_failure();
// When the link was last made again after the port was gone: what was kept
// from before may be of another device, or of files changed meanwhile.
std::chrono::steady_clock::time_point mount_relinked_at();
// Ends the link for good (unmount).
void mount_unlink();
// Whether the link is up now (nothing is tried to make it).
bool mount_linked();
// Looks at the status of a finished transfer: a link that failed is dropped,
// so that the next operation links again. Returns the status.
uint32_t mount_checked(uint32_t status);
// Changes every time the link is made anew; device handles of older links
// are dead.
unsigned mount_link_generation();
// Lets go of a device handle opened on link `generation`: closed on the
// device, or only freed when that link is gone (and the device's handle
// with it).
void mount_close_handle(char *handle, unsigned generation);
// errno for a status of the library or the device; 0 for 0.
int mount_errno(uint32_t status);
// One request that is not a transfer. A lost answer is asked again, as the
// library does for a file chunk; when the repeated request gets
// `done_if_repeated` (the device saying the first one was carried out: "no
// such file" for a delete, "exists" for a new folder), that counts as
// success. Links first when the link is down.
uint32_t mount_request(const std::function<uint32_t()> &call, uint32_t done_if_repeated = 0);
// How many times the library reported bytes that no request asked for: a
// transfer during which this changes is checked before it counts.
unsigned long mount_desync_seen();
// The progress function the mount installs.
void mount_progress(int32_t code, int32_t value);
// The mount is told to end: the library stops what it is doing, and long
// work stops between pieces (mount_stopping is true from now on). Told
// again, every wait on the line ends at once.
void mount_stop();
bool mount_stopping();

// The content bytes of one chunk of the library's file reads and writes: a
// transfer gives the turn away after each.
int64_t mount_chunk_bytes();
