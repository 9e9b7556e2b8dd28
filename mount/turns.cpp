// The two turns: each goes by ticket, in the order it was asked for, so that
// a long transfer that gives them away gets them back only after every
// request that was waiting then. The line is always taken before the state;
// a thread holding the state never waits for the line (mount_need_line
// throws instead), and the only thread that waits for the state while
// holding the line is the line's own holder, so the two never wait on each
// other.
//
// A request takes its turns at its first operation, not before FUSE looks at
// it: FUSE locks the paths a request names before it calls the operation,
// and a rename of a file that is being read waits there for the read to
// end, which it could not while holding a turn. The turns are kept until the
// answer is sent, as FUSE reads the times the kernel may keep names and
// attributes for after the operation has returned.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "turns.h"

namespace {

struct Tickets {
    uint64_t next = 0;      // the ticket the next thread draws
    uint64_t serving = 0;   // the ticket whose thread holds the turn
};

std::mutex g_mutex;
std::condition_variable g_changed;
Tickets g_line, g_state;
thread_local bool t_line = false, t_state = false;
thread_local bool t_kept = false;

using Lock = std::unique_lock<std::mutex>;

// The ticket drawn, once its turn has come.
uint64_t take(Lock &lock, Tickets &t) {
    const uint64_t ticket = t.next++;
    g_changed.wait(lock, [&] { return t.serving == ticket; });
    return ticket;
}

void pass_on(Tickets &t) {
    ++t.serving;
    g_changed.notify_all();
}

// Someone waits for a turn this thread holds.
bool waited_for(const Tickets &t) { return t.next > t.serving + 1; }

}   // namespace

void mount_serving_kept(bool kept) { t_kept = kept; }

void mount_take_turn() {
    if (t_state) return;
    Lock lock(g_mutex);
    if (!t_kept && !t_line) {
        take(lock, g_line);
        t_line = true;
    }
    take(lock, g_state);
    t_state = true;
}

void mount_give_turn() {
    Lock lock(g_mutex);
    if (t_state) pass_on(g_state);
    if (t_line) pass_on(g_line);
    t_state = t_line = false;
}

bool mount_holds_line() { return t_line || !t_state; }

bool mount_try_line() {
    if (t_line || !t_state) return true;
    Lock lock(g_mutex);
    if (g_line.next != g_line.serving) return false;
    take(lock, g_line);   // free, and nobody waits: at once
    t_line = true;
    return true;
}

void mount_need_line() {
    if (!mount_try_line()) throw MountLineBusy{};
}

void mount_wait_for_line() {
    Lock lock(g_mutex);
    if (t_state) pass_on(g_state);
    t_state = false;
    if (!t_line) take(lock, g_line);
    t_line = true;
    take(lock, g_state);
    t_state = true;
}

uint32_t mount_lend(const std::function<uint32_t()> &call, bool *others) {
    if (!t_state) return call();
    uint64_t lent_at;
    {
        Lock lock(g_mutex);
        lent_at = g_state.serving;
        pass_on(g_state);
        t_state = false;
    }
    const uint32_t status = call();
    Lock lock(g_mutex);
    const uint64_t back = take(lock, g_state);
    t_state = true;
    if (others != nullptr && back != lent_at + 1) *others = true;
    return status;
}

bool mount_yield() {
    Lock lock(g_mutex);
    if (!(t_line && waited_for(g_line)) && !(t_state && waited_for(g_state))) return false;
    const bool line = t_line, state = t_state;
    if (state) pass_on(g_state);
    if (line) pass_on(g_line);
    if (line) take(lock, g_line);
    if (state) take(lock, g_state);
    return true;
}
