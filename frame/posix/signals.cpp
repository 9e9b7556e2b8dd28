#include "posix/sys.h"

#include <csignal>

#include <cerrno>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

void sys_catch_break(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;   // no SA_RESETHAND: every further break comes here too
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
}

void sys_catch_termination(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);
}

int sys_read_key(volatile sig_atomic_t &stop) {
    // The signals stay blocked except inside the wait, so that none can come
    // between the look at `stop` and the wait and go unseen.
    sigset_t block, open;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &open);
    int key = -1;
    while (!stop) {
        pollfd input{0, POLLIN, 0};
        if (ppoll(&input, 1, nullptr, &open) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        unsigned char c;
        const ssize_t n = read(0, &c, 1);
        if (n == 1) {
            key = c;
            break;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) break;
    }
    pthread_sigmask(SIG_SETMASK, &open, nullptr);
    return key;
}

void sys_die_by(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    // Inside a handler the signal is blocked: it strikes once let through.
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig);
}
