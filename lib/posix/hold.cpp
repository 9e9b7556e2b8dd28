// Break and termination signals held back while a request is on the line.
// A transfer holds them across all its chunks and lets pending ones in
// between chunks, which costs one check instead of a block and a restore per
// chunk. The hold nests; the mask is per thread.
#include <csignal>
#include <initializer_list>
#include <pthread.h>

#include "../check.h"
#include "port.h"

namespace {

thread_local int t_hold_depth = 0;
thread_local sigset_t t_saved_mask;

sigset_t held_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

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
