// Every file system operation runs inside a guard: an exception or a failed
// check of the mount's own answers EIO to the one program that asked, with a
// line on standard error, and the mount goes on serving everybody else. After
// it, temporary copies left on the device are tried again.
//
// Everywhere in the mount a function that can fail returns 0 or a positive
// errno (a library status is turned into one by mount_errno); a byte count
// goes out through an ssize_t argument. Only here, as FUSE hands the answer
// back, does an errno become FUSE's negative value.
#pragma once

#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <sys/types.h>

#include "content.h"
#include "leftovers.h"
#include "turns.h"

// A condition the mount relies on; throws to the guard when it fails.
inline void mount_check(bool condition, const char *what) {
    if (!condition) throw std::logic_error(what);
}

inline void guard_report(const char *what) {
    std::fprintf(stderr, "tavmount: internal error (%s); the operation failed with EIO\n", what);
    std::fflush(stderr);
}

// Temporaries and handles let go of while the line was another's.
inline void after_serving() {
    content_close_deferred();
    leftovers_retry(false);
}

// Serves one request holding the turn; the FUSE value of what `serve` made.
template <typename Serve> int guard_serve(const Serve &serve) noexcept {
    mount_take_turn();   // given back by the loop once the answer is sent
    try {
        int result;
        try {
            result = serve();
        } catch (const MountLineBusy &) {
            // Nothing was changed before the request found that it needs
            // the line: served again once it has it.
            mount_wait_for_line();
            result = serve();
        }
        if (mount_try_line()) after_serving();   // while the line is free anyway
        return result;
    } catch (const std::exception &e) {
        guard_report(e.what());
    } catch (...) {
        guard_report("unknown exception");
    }
    return -EIO;
}

template <auto Op> struct Guarded;

template <typename... Args, int (*Op)(Args...)> struct Guarded<Op> {
    static int call(Args... args) noexcept {
        return guard_serve([&] { return -Op(args...); });
    }
};

template <auto Op> struct Counted;

template <typename... Args, int (*Op)(ssize_t &, Args...)> struct Counted<Op> {
    static int call(Args... args) noexcept {
        return guard_serve([&] {
            ssize_t done = 0;
            const int err = Op(done, args...);
            return err != 0 ? -err : static_cast<int>(done);
        });
    }
};

// The guarded form of an operation, for the table FUSE gets: the operation
// returns 0 or an errno, and FUSE gets the errno negative.
template <auto Op> constexpr auto guarded = &Guarded<Op>::call;
// The same for an operation that counts bytes (a read, a write, an
// attribute's value): it returns 0 or an errno with the count in its first
// argument, and FUSE gets the count or the errno negative.
template <auto Op> constexpr auto counted = &Counted<Op>::call;
