// Transfers through tavserve over a pseudo-terminal, against the bare bound:
// for each size and frame, runs interleaved
//   - the ping-pong bound: the same number of exchanges of the same sizes
//     (a 30-byte request and a chunk + 5-byte reply for reads, the reverse
//     for writes) between two processes over a raw pseudo-terminal pair,
//     once in this process and once in a freshly started one,
//   - the library's pda_fileread / pda_filewrite in this process, and in a
//     freshly started one (this program again, timed inside it as here),
//   - a whole tavget / tavput process, from start to exit,
//   - the whole-program bound (bench_whole_bound): a fresh bare process that
//     makes the same exchanges, set-up and close included, and the same file
//     I/O, timed from start to exit like the program,
// and prints the median times and each one's ratio: the median, over the
// rounds, of the bound's time in a round divided by its own time in the same
// round (1.0 is the bound), where the bound is the bare loop run in the same
// kind of process (see report); then, as a row of its own, the whole
// programs against the whole-program bound. Pairing within a round keeps
// the host's slow drifts out of the ratio; each round starts one step
// further on, and a first round only warms up. Then a 0-byte tavget against
// its eight bare exchanges.
// The PC side and the device side run on CPUs of their own (see
// bench::separate_sides), so that all of them are timed alike.
// Usage: bench_transfer [runs] [--frame 4196|65535] [--mib 1|16] [--whole]
// (default 9 rounds, both frames, both sizes; --whole: only the whole
// programs and their bound); BENCH_PLACEMENT=free leaves the placement to
// the scheduler.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pda.h"
#include "tavtest.h"
#include "transfer.h"

namespace {

constexpr size_t kReadRequest = 30;
constexpr size_t kReadReplyExtra = 5;   // "ACK" and the 2-byte length
constexpr size_t kWriteRequestExtra = 30;
constexpr size_t kWriteReply = 3;   // "ACK"

bool write_file(const std::string &path, const std::vector<char> &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// Seconds of pda_fileread or pda_filewrite alone (the link, open and close
// around it are not counted); negative on failure.
double library_seconds(const std::string &port, const char *path, bool writing, std::vector<char> &data) {
    if (pda_machine_link(port.c_str(), nullptr, 9600, 'N', 8, 1) != 0) return -1;
    char *handle = nullptr;
    double seconds = -1;
    if (pda_fileopen(path, writing ? "od" : "rs", &handle) == 0) {
        const int32_t size = static_cast<int32_t>(data.size());
        const double start = bench::now();
        const uint32_t status =
            writing ? pda_filewrite(handle, size, data.data()) : pda_fileread(handle, size, data.data());
        const double took = bench::now() - start;
        if (pda_fileclose(handle) == 0 && status == 0) seconds = took;
    }
    pda_machine_unlink();
    return seconds;
}

// A measurement in a fresh process: this program with kApartFlag and the
// words after it, which writes the seconds to its standard error, here a
// pipe. "library PORT PATH SIZE w|r" times pda_fileread / pda_filewrite,
// "bound REQUEST REPLY EXCHANGES" the ping-pong.
constexpr const char *kApartFlag = "--apart";

double apart_seconds(std::vector<std::string> words) {
    int out[2];
    if (pipe(out) != 0) return -1;
    int code = 0;
    words.insert(words.begin(), {tavtest::bin("bench_transfer"), kApartFlag});
    bench::process_seconds(words, {}, "", out[1], &code);
    close(out[1]);
    char text[64] = "";
    const ssize_t n = read(out[0], text, sizeof text - 1);
    close(out[0]);
    return code == 0 && n > 0 ? std::atof(text) : -1;
}

double library_apart(const std::string &port, const char *path, bool writing, size_t size) {
    return apart_seconds({"library", port, path, std::to_string(size), writing ? "w" : "r"});
}

double bound_apart(size_t request, size_t reply, long exchanges) {
    return apart_seconds({"bound", std::to_string(request), std::to_string(reply), std::to_string(exchanges)});
}

int apart_main(int argc, char **argv) {
    const std::string what = argc > 2 ? argv[2] : "";
    double seconds = -1;
    if (what == "library" && argc == 7) {
        std::vector<char> data(static_cast<size_t>(std::atol(argv[5])));
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
        seconds = library_seconds(argv[3], argv[4], argv[6][0] == 'w', data);
    } else if (what == "bound" && argc == 6) {
        bench::adopt_sides();
        seconds = bench::pingpong_seconds(std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                                          std::atol(argv[5]));
    }
    std::fprintf(stderr, "%.9f\n", seconds);
    return seconds > 0 ? 0 : 1;
}

// One way's times, a round each; a failed run is 0 and counts in no median.
struct Samples {
    std::vector<double> bound, library, fresh_bound, apart, process, whole_bound;
};

// The median of the bound's time over x's time, taken round by round.
double paired_ratio(const std::vector<double> &bound, const std::vector<double> &x) {
    std::vector<double> ratios;
    for (size_t i = 0; i < bound.size() && i < x.size(); ++i)
        if (bound[i] > 0 && x[i] > 0) ratios.push_back(bound[i] / x[i]);
    return bench::median(ratios);
}

double median_time(std::vector<double> times) {
    std::erase_if(times, [](double t) { return t <= 0; });
    return bench::median(times);
}

// Each measurement against the bare loop run in the same kind of process:
// a process that has run for a while and a freshly started one are placed
// and woken differently by the scheduler, which moves the bare loop itself
// by up to a factor of two either way on a small machine.
void report(const char *what, const char *program, size_t size, int frame, const Samples &s) {
    std::printf(
        "%-5s %2zu MiB frame %5d: in this process: bound %7.2f ms, library %7.2f ms ratio %.2f | "
        "fresh: bound %7.2f ms, library %7.2f ms ratio %.2f, %s %7.2f ms ratio %.2f\n",
        what, size >> 20, frame, median_time(s.bound) * 1e3, median_time(s.library) * 1e3,
        paired_ratio(s.bound, s.library), median_time(s.fresh_bound) * 1e3, median_time(s.apart) * 1e3,
        paired_ratio(s.fresh_bound, s.apart), program, median_time(s.process) * 1e3,
        paired_ratio(s.fresh_bound, s.process));
    std::fflush(stdout);
}

// The whole programs against the whole-program bound, each pair from one round.
void report_whole(size_t size, int frame, const Samples &reads, const Samples &writes) {
    std::printf(
        "whole %2zu MiB frame %5d: tavget %7.2f ms, bound %7.2f ms, ratio %.2f | "
        "tavput %7.2f ms, bound %7.2f ms, ratio %.2f (target 0.90)\n",
        size >> 20, frame, median_time(reads.process) * 1e3, median_time(reads.whole_bound) * 1e3,
        paired_ratio(reads.whole_bound, reads.process), median_time(writes.process) * 1e3,
        median_time(writes.whole_bound) * 1e3, paired_ratio(writes.whole_bound, writes.process));
    std::fflush(stdout);
}

// A whole-program bound of one copy in a fresh process, timed like the
// program: "get" from dev to pc, "put" from pc to dev.
double whole_bound_seconds(const char *way, size_t chunk, const std::string &dev, const std::string &pc) {
    unlink((std::string(way) == "get" ? pc : dev).c_str());   // a new target, as the program makes
    int code = 0;
    const double s = bench::process_seconds({tavtest::bin("bench_whole_bound"), way, std::to_string(chunk), dev, pc},
                                            {}, "", -1, &code);
    return code == 0 ? s : -1;
}

void add(std::vector<double> &samples, double seconds, const char *what) {
    if (seconds <= 0) std::fprintf(stderr, "%s failed\n", what);
    samples.push_back(seconds > 0 ? seconds : 0);
}

struct Choice {
    int runs = 9;
    int frame = 0;        // 0: both
    int mib = 0;          // 0: 1 and 16
    bool whole = false;   // only the whole programs and their bound
};

void bench_frame(int frame, const Choice &choice) {
    tavtest::TempDir root, pc;
    const std::string drive = root.path + "/M";
    mkdir(drive.c_str(), 0700);
    tavtest::Server server({"--root", root.path, "--max-frame", std::to_string(frame)});
    bench::to_device_side(server.pid);
    const std::vector<std::string> env{"TAVDEV=" + server.port};
    // The library's chunk for tavserve's handles (short texts).
    const size_t chunk = static_cast<size_t>(transfer_chunk_limit(static_cast<uint16_t>(frame), "1"));

    for (size_t size : {size_t{1} << 20, size_t{16} << 20}) {
        if (choice.mib != 0 && size != static_cast<size_t>(choice.mib) << 20) continue;
        std::vector<char> data(size), in(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
        const std::string local = pc.path + "/DATA.BIN";
        write_file(local, data);
        write_file(drive + "/DATA.BIN", data);
        const long exchanges = static_cast<long>((size + chunk - 1) / chunk);
        Samples reads, writes;
        const std::string bound_dev = drive + "/BOUND.BIN", bound_pc = pc.path + "/BOUND.BIN";
        // Each round runs every measurement once, starting one step further
        // on than the round before: what a step leaves behind (the kernel's
        // write-back of a file just written, say) then falls on each
        // measurement alike.
        using Step = std::function<void()>;
        const Step tavget = [&] {
            unlink((pc.path + "/GOT.BIN").c_str());
            int code = 0;
            const double s =
                bench::process_seconds({tavtest::bin("tavget"), "M:\\DATA.BIN", "GOT.BIN"}, env, pc.path, -1, &code);
            add(reads.process, code == 0 ? s : -1, "tavget");
        };
        const Step bound_get = [&] {
            add(reads.whole_bound, whole_bound_seconds("get", chunk, drive + "/DATA.BIN", bound_pc), "bound get");
        };
        const Step tavput = [&] {
            unlink((drive + "/PUT.BIN").c_str());
            int code = 0;
            const double s =
                bench::process_seconds({tavtest::bin("tavput"), "DATA.BIN", "M:\\PUT.BIN"}, env, pc.path, -1, &code);
            add(writes.process, code == 0 ? s : -1, "tavput");
        };
        const Step bound_put = [&] {
            add(writes.whole_bound, whole_bound_seconds("put", chunk, bound_dev, local), "bound put");
        };
        std::vector<Step> steps{tavget, bound_get, tavput, bound_put};
        if (!choice.whole) {
            const std::vector<Step> library{
                [&] {
                    add(reads.bound, bench::pingpong_seconds(kReadRequest, chunk + kReadReplyExtra, exchanges),
                        "bound");
                },
                [&] { add(reads.library, library_seconds(server.port, "M:\\DATA.BIN", false, in), "pda_fileread"); },
                [&] {
                    add(reads.fresh_bound, bound_apart(kReadRequest, chunk + kReadReplyExtra, exchanges),
                        "bound apart");
                },
                [&] {
                    add(reads.apart, library_apart(server.port, "M:\\DATA.BIN", false, size), "pda_fileread apart");
                },
                [&] {
                    add(writes.bound, bench::pingpong_seconds(chunk + kWriteRequestExtra, kWriteReply, exchanges),
                        "bound");
                },
                [&] { add(writes.library, library_seconds(server.port, "M:\\LIB.BIN", true, data), "pda_filewrite"); },
                [&] {
                    add(writes.fresh_bound, bound_apart(chunk + kWriteRequestExtra, kWriteReply, exchanges),
                        "bound apart");
                },
                [&] {
                    add(writes.apart, library_apart(server.port, "M:\\LIB.BIN", true, size), "pda_filewrite apart");
                },
            };
            steps.insert(steps.end(), library.begin(), library.end());
        }
        for (int run = 0; run <= choice.runs; ++run) {
            if (run == 1) reads = writes = Samples{};   // round 0 only warms up
            for (size_t step = 0; step < steps.size(); ++step)
                steps[(step + static_cast<size_t>(run)) % steps.size()]();
        }
        if (!choice.whole && in != data) std::fprintf(stderr, "the file read differs from the one on the device\n");
        if (!choice.whole) {
            report("read", "tavget", size, frame, reads);
            report("write", "tavput", size, frame, writes);
        }
        report_whole(size, frame, reads, writes);
    }
}

// A 0-byte tavget makes eight small exchanges (link reset, open and speed,
// the query, open, close, the query that confirms the size, link close); the
// rest of its time is the program's own.
void bench_empty(int runs) {
    tavtest::TempDir root, pc;
    const std::string drive = root.path + "/M";
    mkdir(drive.c_str(), 0700);
    write_file(drive + "/EMPTY.BIN", {});
    tavtest::Server server({"--root", root.path});
    bench::to_device_side(server.pid);
    const std::vector<std::string> env{"TAVDEV=" + server.port};
    std::vector<double> bound, process;
    for (int run = 0; run < runs * 2; ++run) {
        add(bound, bench::pingpong_seconds(kReadRequest, kReadRequest, 8), "bound");
        unlink((pc.path + "/EMPTY.BIN").c_str());
        int code = 0;
        double s =
            bench::process_seconds({tavtest::bin("tavget"), "M:\\EMPTY.BIN", "EMPTY.BIN"}, env, pc.path, -1, &code);
        add(process, code == 0 ? s : -1, "tavget");
    }
    const double b = median_time(bound), p = median_time(process);
    std::printf("empty tavget: eight exchanges %.2f ms | process %.2f ms, %.2f ms over the exchanges\n", b * 1e3,
                p * 1e3, (p - b) * 1e3);
}

}   // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == kApartFlag) return apart_main(argc, argv);
    Choice choice;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--whole") choice.whole = true;
        else if ((arg == "--frame" || arg == "--mib") && i + 1 < argc)
            (arg == "--frame" ? choice.frame : choice.mib) = std::atoi(argv[++i]);
        else if (std::atoi(argv[i]) > 0) choice.runs = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: bench_transfer [runs] [--frame 4196|65535] [--mib 1|16] [--whole]\n");
            return 2;
        }
    }
    bench::separate_sides();
    std::fflush(stdout);
    try {
        for (int frame : {4196, 65535})
            if (choice.frame == 0 || choice.frame == frame) bench_frame(frame, choice);
        if (choice.frame == 0 && choice.mib == 0 && !choice.whole) bench_empty(choice.runs);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_transfer: %s\n", e.what());
    }
    return 0;
}
