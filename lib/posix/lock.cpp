// The request lock, the hold on break and termination signals while a
// request is on the line, and the cancel request.
//
// A transfer holds the signals across all its chunks and lets pending ones
// in between chunks, which costs one check instead of a block and a restore
// per chunk. The hold nests; the mask is per thread.
#include "lock.h"

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <pthread.h>
#include <time.h>

#include "check.h"
#include "port.h"
#include "syserr.h"
#include "trace.h"

namespace {

bool g_access_made = false;   // the request lock exists
pthread_mutex_t g_access;

thread_local int t_hold_depth = 0;
thread_local sigset_t t_saved_mask;

// Set by a signal handler or another thread (a program's own stop), read by
// the thread on the line: lock-free atomics serve both.
std::atomic<int> g_cancel_requested{0};   // 0, 1, or 2 for a second request
std::atomic<int64_t> g_cancel_at_ms{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

sigset_t held_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}   // namespace

void lock_create() {
    if (g_access_made) return;
    LIB_CHECK(pthread_mutex_init(&g_access, nullptr) == 0, "!rc");
    g_access_made = true;
}

void lock_destroy() {
    if (!g_access_made) return;
    LIB_CHECK(pthread_mutex_destroy(&g_access) == 0, "rc==0");
    g_access_made = false;
}

uint32_t link_lock() {
    if (!g_access_made) return tav::kStatusNotReady;
    LIB_CHECK(pthread_mutex_lock(&g_access) == 0, "DosRequestMutexSem(PDAAccess,-1)==0");
    link_hold_signals();
    return 0;
}

void link_unlock() {
    LIB_CHECK(pthread_mutex_unlock(&g_access) == 0, "DosReleaseMutexSem(PDAAccess)==0");
    link_release_signals();
}

void link_hold_signals() {
    if (t_hold_depth++ > 0) return;
    const sigset_t block = held_signals();
    LIB_CHECK(pthread_sigmask(SIG_BLOCK, &block, &t_saved_mask) == 0, "DosEnterMustComplete(&ul)==0");
}

void link_release_signals() {
    if (t_hold_depth == 0 || --t_hold_depth > 0) return;
    LIB_CHECK(pthread_sigmask(SIG_SETMASK, &t_saved_mask, nullptr) == 0, "DosExitMustComplete(&ul)==0");
}

const sigset_t *link_mask_before_hold() { return t_hold_depth > 0 ? &t_saved_mask : nullptr; }

void link_let_signals_in() {
    if (t_hold_depth == 0) return;
    sigset_t held;
    LIB_CHECK(pthread_sigmask(SIG_SETMASK, &t_saved_mask, &held) == 0, "DosExitMustComplete(&ul)==0");
    LIB_CHECK(pthread_sigmask(SIG_SETMASK, &held, nullptr) == 0, "DosEnterMustComplete(&ul)==0");
}

void link_let_pending_signals_in() {
    if (t_hold_depth == 0) return;
    // Asked at most every kPendingCheck: a fast line's chunks come every few
    // microseconds and the question is a system call; a person does not
    // notice the wait, and a slow line's chunks take longer anyway.
    constexpr long long kPendingCheck = 5'000'000;   // nanoseconds
    thread_local long long t_checked_at = 0;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long now_ns = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
    if (now_ns - t_checked_at < kPendingCheck) return;
    t_checked_at = now_ns;
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    const sigset_t ours = held_signals();
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        // Only a signal that the hold keeps back; one the caller blocked stays.
        if (sigismember(&ours, sig) && sigismember(&pending, sig) && !sigismember(&t_saved_mask, sig)) {
            link_let_signals_in();
            return;
        }
    }
}

void link_cancel() {
    if (g_cancel_requested == 0) {
        // clock_gettime is safe in a signal handler; the clock is link_now_ms's.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        g_cancel_at_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
    }
    if (g_cancel_requested < 2) ++g_cancel_requested;
    tav::trace_from_signal("link_cancel", __LINE__, "Link cancel req.\n");
}

bool link_cancel_requested() { return g_cancel_requested != 0; }

int link_cancel_count() { return g_cancel_requested; }

int64_t link_cancel_time_ms() { return g_cancel_at_ms; }
