// One operation at a time, on several threads: the kernel's requests are
// received by a few loop threads, and each serves its request holding the
// mount's turn, so that the mount's state and the library see one caller at
// a time. The turn goes by ticket, in the order it was asked for: a long
// transfer that gives it away between chunks gets it back only after every
// request that was waiting then.
//
// A request takes the turn at its first operation, not before FUSE looks at
// it: FUSE locks the paths a request names before it calls the operation,
// and a rename of a file that is being read waits there for the read to
// end, which it could not while holding the turn. The turn is kept until the
// answer is sent, as FUSE reads the times the kernel may keep names and
// attributes for after the operation has returned.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "turns.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_turn_changed;
uint64_t g_next = 0;      // the ticket the next thread draws
uint64_t g_serving = 0;   // the ticket whose thread holds the turn
thread_local bool t_holding = false;

void wait_for(std::unique_lock<std::mutex> &lock, uint64_t ticket)
{
    g_turn_changed.wait(lock, [&] { return g_serving == ticket; });
}

void pass_on()
{
    ++g_serving;
    g_turn_changed.notify_all();
}

} // namespace

void mount_take_turn()
{
    if (t_holding) return;
    std::unique_lock<std::mutex> lock(g_mutex);
    wait_for(lock, g_next++);
    t_holding = true;
}

void mount_give_turn()
{
    if (!t_holding) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    pass_on();
    t_holding = false;
}

bool mount_yield()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_next == g_serving + 1) return false;   // nobody waits
    const uint64_t ticket = g_next++;
    pass_on();
    wait_for(lock, ticket);
    return true;
}
