// Transfers through tavserve over a pseudo-terminal, against the bare bound:
// for each size and frame, runs interleaved
//   - the ping-pong bound: the same number of exchanges of the same sizes
//     (a 30-byte request and a chunk + 5-byte reply for reads, the reverse
//     for writes) between two processes over a raw pseudo-terminal pair,
//   - the library's pda_fileread / pda_filewrite in this process,
//   - a whole tavget / tavput process,
//   - the same pda_fileread / pda_filewrite in a process of its own (this
//     program started again), timed inside it as in this process: what a
//     whole process pays for the same exchanges, start-up and files aside,
// and prints the medians and each one's ratio (bound time / its time; 1.0
// is the bound). Then a 0-byte tavget against its seven bare exchanges.
// The PC side and the device side run on CPUs of their own (see
// bench::separate_sides), so that all of them are timed alike.
// Usage: bench_transfer [runs]   (default 5); BENCH_PLACEMENT=free leaves
// the placement to the scheduler.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pda.h"
#include "tavtest.h"

namespace {

// The part of a frame that is not chunk content (as the library reserves it).
constexpr int kFrameReserve = 100;
constexpr size_t kReadRequest = 30;
constexpr size_t kReadReplyExtra = 5;   // "ACK" and the 2-byte length
constexpr size_t kWriteRequestExtra = 30;
constexpr size_t kWriteReply = 3;       // "ACK"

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

// The library's transfer in a child process: this program with
// kApartFlag PORT PATH SIZE w|r, which writes the seconds to its standard
// error, here a pipe.
constexpr const char *kApartFlag = "--library-apart";

double apart_seconds(const std::string &port, const char *path, bool writing, size_t size) {
    int out[2];
    if (pipe(out) != 0) return -1;
    int code = 0;
    bench::process_seconds({tavtest::bin("bench_transfer"), kApartFlag, port, path, std::to_string(size),
                            writing ? "w" : "r"},
                           {}, "", out[1], &code);
    close(out[1]);
    char text[64] = "";
    const ssize_t n = read(out[0], text, sizeof text - 1);
    close(out[0]);
    return code == 0 && n > 0 ? std::atof(text) : -1;
}

int apart_main(char **argv) {
    std::vector<char> data(static_cast<size_t>(std::atol(argv[4])));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
    const double seconds = library_seconds(argv[2], argv[3], argv[5][0] == 'w', data);
    std::fprintf(stderr, "%.9f\n", seconds);
    return seconds > 0 ? 0 : 1;
}

struct Samples {
    std::vector<double> bound, library, apart, process;
};

void report(const char *what, size_t size, int frame, const Samples &s) {
    const double bound = bench::median(s.bound), library = bench::median(s.library),
                 apart = bench::median(s.apart), process = bench::median(s.process);
    std::printf("%-5s %2zu MiB frame %5d: bound %8.2f ms | library %8.2f ms ratio %.2f | apart %8.2f ms "
                "ratio %.2f | process %8.2f ms ratio %.2f\n",
                what, size >> 20, frame, bound * 1e3, library * 1e3, library > 0 ? bound / library : 0,
                apart * 1e3, apart > 0 ? bound / apart : 0, process * 1e3, process > 0 ? bound / process : 0);
    std::fflush(stdout);
}

void add(std::vector<double> &samples, double seconds, const char *what) {
    if (seconds > 0)
        samples.push_back(seconds);
    else
        std::fprintf(stderr, "%s failed\n", what);
}

void bench_frame(int frame, int runs) {
    tavtest::TempDir root, pc;
    const std::string drive = root.path + "/M";
    mkdir(drive.c_str(), 0700);
    tavtest::Server server({"--root", root.path, "--max-frame", std::to_string(frame)});
    bench::to_device_side(server.pid);
    const std::vector<std::string> env{"TAVDEV=" + server.port};
    const size_t chunk = static_cast<size_t>(frame - kFrameReserve);

    for (size_t size : {size_t{1} << 20, size_t{16} << 20}) {
        std::vector<char> data(size), in(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
        const std::string local = pc.path + "/DATA.BIN";
        write_file(local, data);
        write_file(drive + "/DATA.BIN", data);
        const long exchanges = static_cast<long>((size + chunk - 1) / chunk);
        Samples reads, writes;
        for (int run = 0; run < runs; ++run) {
            add(reads.bound, bench::pingpong_seconds(kReadRequest, chunk + kReadReplyExtra, exchanges), "bound");
            add(reads.library, library_seconds(server.port, "M:\\DATA.BIN", false, in), "pda_fileread");
            add(reads.apart, apart_seconds(server.port, "M:\\DATA.BIN", false, size), "pda_fileread apart");
            unlink((pc.path + "/GOT.BIN").c_str());
            int code = 0;
            double s =
                bench::process_seconds({tavtest::bin("tavget"), "M:\\DATA.BIN", "GOT.BIN"}, env, pc.path, -1, &code);
            add(reads.process, code == 0 ? s : -1, "tavget");

            add(writes.bound, bench::pingpong_seconds(chunk + kWriteRequestExtra, kWriteReply, exchanges), "bound");
            add(writes.library, library_seconds(server.port, "M:\\LIB.BIN", true, data), "pda_filewrite");
            add(writes.apart, apart_seconds(server.port, "M:\\LIB.BIN", true, size), "pda_filewrite apart");
            unlink((drive + "/PUT.BIN").c_str());
            s = bench::process_seconds({tavtest::bin("tavput"), "DATA.BIN", "M:\\PUT.BIN"}, env, pc.path, -1, &code);
            add(writes.process, code == 0 ? s : -1, "tavput");
        }
        if (in != data) std::fprintf(stderr, "the file read differs from the one on the device\n");
        report("read", size, frame, reads);
        report("write", size, frame, writes);
    }
}

// A 0-byte tavget makes seven small exchanges; the rest of its time is the
// program's own.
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
        add(bound, bench::pingpong_seconds(kReadRequest, kReadRequest, 7), "bound");
        unlink((pc.path + "/EMPTY.BIN").c_str());
        int code = 0;
        double s =
            bench::process_seconds({tavtest::bin("tavget"), "M:\\EMPTY.BIN", "EMPTY.BIN"}, env, pc.path, -1, &code);
        add(process, code == 0 ? s : -1, "tavget");
    }
    const double b = bench::median(bound), p = bench::median(process);
    std::printf("empty tavget: seven exchanges %.2f ms | process %.2f ms, %.2f ms over the exchanges\n", b * 1e3,
                p * 1e3, (p - b) * 1e3);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 6 && std::string(argv[1]) == kApartFlag) return apart_main(argv);
    const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 5;
    bench::separate_sides();
    std::fflush(stdout);
    try {
        for (int frame : {4196, 65535}) bench_frame(frame, runs);
        bench_empty(runs);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_transfer: %s\n", e.what());
    }
    return 0;
}
