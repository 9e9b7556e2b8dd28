// Timing helpers shared by the benchmarks: the bare ping-pong bound over a
// pseudo-terminal pair, whole programs as processes, medians.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Where the two sides of an exchange run. Over a pseudo-terminal each
// exchange is a wake-up of the other side, and one across CPUs costs far
// more than one on the same CPU; left to the scheduler, a process that has
// run with tavserve for a while tends to share its CPU and a freshly started
// one does not, so the bound, the library in this process and whole processes
// would each be timed under another placement. separate_sides() keeps the
// PC side (this process and every process it starts) on one CPU and, through
// to_device_side, the device side (the ping-pong device, tavserve) on
// another, as a real device is apart from the PC. It does nothing with
// fewer than two CPUs or with BENCH_PLACEMENT=free in the environment, and
// says which it did.
void separate_sides();
// In a process started by one that separated the sides: the same device
// side for the devices it starts.
void adopt_sides();
// Moves process `pid` (0: the calling one) to the device side, if any.
void to_device_side(int pid);

// Seconds on the monotonic clock.
double now();

// The middle value (the mean of the two middle ones for an even count).
double median(std::vector<double> values);

// Stop-and-wait over a raw pseudo-terminal pair with a second process as the
// device: `exchanges` times a request of `request` bytes is written and a
// reply of `reply` bytes read back. Returns the seconds of the exchanges
// alone, or a negative number when the pair cannot be set up.
double pingpong_seconds(size_t request, size_t reply, long exchanges);

// Runs a program in folder `cwd` (as it is when empty) with the current
// environment plus `env` ("NAME=value"), standard input on /dev/null,
// standard error on `err_fd` and standard output on `out_fd` (each
// /dev/null when -1), and returns its wall-clock seconds from start to exit.
// `*code` gets the exit status (128 + signal when killed).
double process_seconds(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       const std::string &cwd, int err_fd, int *code, int out_fd = -1);

// A pseudo-terminal whose master side is drained by a thread, so that a
// program can write progress to a terminal at full speed.
struct DrainedTerminal {
    int slave = -1;
    DrainedTerminal();
    ~DrainedTerminal();
    DrainedTerminal(const DrainedTerminal &) = delete;
    DrainedTerminal &operator=(const DrainedTerminal &) = delete;

private:
    int master_ = -1;
    int stop_[2] = {-1, -1};
    std::thread drain_;
};

}   // namespace bench
