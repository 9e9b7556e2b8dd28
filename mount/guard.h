// Every file system operation runs inside a guard: an exception or a failed
// check of the mount's own answers EIO to the one program that asked, with a
// line on standard error, and the mount goes on serving everybody else. After
// it, temporary copies left on the device are tried again.
#pragma once

#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "leftovers.h"
#include "turns.h"

// A condition the mount relies on; throws to the guard when it fails.
inline void mount_check(bool condition, const char *what)
{
    if (!condition) throw std::logic_error(what);
}

inline void guard_report(const char *what)
{
    std::fprintf(stderr, "tavmount: internal error (%s); the operation failed with EIO\n", what);
    std::fflush(stderr);
}

template <auto Op> struct Guarded;

template <typename... Args, int (*Op)(Args...)> struct Guarded<Op> {
    static int call(Args... args) noexcept
    {
        mount_take_turn();   // given back by the loop once the answer is sent
        try {
            const int result = Op(args...);
            leftovers_retry(false);   // while the line is up anyway
            return result;
        } catch (const std::exception &e) {
            guard_report(e.what());
        } catch (...) {
            guard_report("unknown exception");
        }
        return -EIO;
    }
};

// The guarded form of an operation, for the table FUSE gets.
template <auto Op> constexpr auto guarded = &Guarded<Op>::call;
