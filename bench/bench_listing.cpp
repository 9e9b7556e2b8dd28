// Lists a directory of 100,000 entries whose bytes are already on the line
// (a socket pair adopted as the port) and prints how long it took, and how
// much of that the sorting alone takes. Then, end to end, a tavlist /b
// process of 100,000 entries served by tavserve, with its output into
// /dev/null, files and a pseudo-terminal (where progress is shown).
// Usage: bench_listing [runs]   (default 3)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "link.h"
#include "pda.h"
#include "records.h"
#include "tavtest.h"

namespace {

constexpr int kEntries = 100000;

std::string le(uint32_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

// "ACK", the entry stream in shuffled name order, and its zero count.
std::string listing_reply() {
    std::vector<int> order(kEntries);
    for (int i = 0; i < kEntries; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(1));
    std::string out = "ACK";
    for (int i : order) {
        char name[32];
        std::snprintf(name, sizeof name, "FILE%06d.TXT", i);
        std::string record = le(i % 10 ? 0x20 : 0x10, 2) + le(i * 3, 4) + le(1700000000 + i, 4) +
                             static_cast<char>(std::string(name).size()) + name;
        out += static_cast<char>(record.size()) + record;
    }
    return out + '\0';
}

// Where a run's two streams go, and the most it may take there: seconds on
// a machine whose emulator and library listed the entries in at most
// kFloorThere seconds, so that on this machine the bound is the ratio of the
// same run's listing to the whole program, at least kFloorThere / target.
constexpr double kFloorThere = 0.40;
struct Streams {
    const char *what;
    double target;   // seconds; 0: none
    std::vector<double> seconds;
};

int open_new(const std::string &path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

// tavlist /b of kEntries files, timed as a whole process with its output
// into /dev/null, into a file, into two files, into one file with both
// streams, and on a terminal, the cases in turn round by round. Then the
// same listing in this process through the library alone: what the
// emulator and the library take of it.
void bench_end_to_end(int runs) {
    tavtest::TempDir root, out;
    const std::string folder = root.path + "/M/BIG";
    mkdir((root.path + "/M").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/FILE%06d.TXT", i);
        const int fd = open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) close(fd);
    }
    tavtest::Server server({"--root", root.path});
    const std::vector<std::string> argv{tavtest::bin("tavlist"), "/b", "M:\\BIG\\*.*"};
    const std::vector<std::string> env{"TAVDEV=" + server.port};
    bench::DrainedTerminal terminal;
    std::vector<Streams> cases{{"/dev/null (both streams)", 0.5, {}},
                               {"a file (stderr on /dev/null)", 0.5, {}},
                               {"two files", 0, {}},
                               {"one file (>out 2>&1)", 0, {}},
                               {"a terminal (both streams)", 0.7, {}}};
    std::vector<double> library;
    for (int run = 0; run < runs; ++run) {
        for (size_t i = 0; i < cases.size(); ++i) {
            // -1 is /dev/null
            const int file = i == 1 || i == 2 || i == 3 ? open_new(out.path + "/out.txt") : -1;
            const int err_file = i == 2 ? open_new(out.path + "/err.txt") : -1;
            const int out_fd = i == 4 ? terminal.slave : file;
            const int err_fd = i == 2 ? err_file : i == 3 || i == 4 ? out_fd : -1;
            int code = 0;
            const double s = bench::process_seconds(argv, env, "", err_fd, &code, out_fd);
            if (code == 0) cases[i].seconds.push_back(s);
            else std::fprintf(stderr, "tavlist into %s failed (exit %d)\n", cases[i].what, code);
            for (int fd : {file, err_file})
                if (fd >= 0) close(fd);
        }
        const double start = bench::now();
        pda_finddata record{};
        uint32_t status = pda_machine_link(server.port.c_str(), nullptr, 9600, 'N', 8, 1);
        if (status == 0) status = pda_findfirst("M:\\BIG\\*.*", -1, &record);
        if (status == 0) {
            while (pda_findnext(&record) == 0) {}
            pda_findclose(&record);
            library.push_back(bench::now() - start);
        }
        pda_machine_unlink();
    }
    const double floor = bench::median(library);
    std::printf("tavlist /b of %d entries, end to end (median of %d); ratio = the listing alone / the program:\n",
                kEntries, runs);
    for (const Streams &c : cases) {
        const double seconds = bench::median(c.seconds);
        std::printf("  into %-30s %.3f s  ratio %.2f", c.what, seconds, seconds > 0 ? floor / seconds : 0.0);
        if (c.target > 0) {
            const double bound = kFloorThere / c.target;
            std::printf("  (target %.1f s: ratio >= %.2f, %s)", c.target, bound,
                        seconds > 0 && floor / seconds >= bound ? "met" : "NOT met");
        }
        std::printf("\n");
    }
    std::printf("  the listing alone (the emulator's answer and the library, in this process): %.3f s\n", floor);
}

}   // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 3;
    const std::string reply = listing_reply();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::perror("socketpair");
        return 1;
    }
    port_attach_fd(fds[0]);
    std::thread device([&] {
        // The request is read and dropped; the reply goes out as fast as the
        // library takes it.
        char request[64];
        if (read(fds[1], request, sizeof request) <= 0) return;
        size_t done = 0;
        while (done < reply.size()) {
            ssize_t n = write(fds[1], reply.data() + done, reply.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    });

    const auto start = std::chrono::steady_clock::now();
    pda_finddata record{};
    uint32_t status = pda_findfirst("M:\\BIG\\*.*", -1, &record);
    int count = status == 0;
    while (status == 0 && pda_findnext(&record) == 0) ++count;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    device.join();
    pda_findclose(&record);
    port_close();
    close(fds[1]);

    if (status != 0 || count != kEntries) {
        std::fprintf(stderr, "listing failed: status %u, %d entries\n", status, count);
        return 1;
    }
    std::printf("listed and sorted %d entries in %.3f s (%.0f entries/s, %zu bytes on the line)\n", count, seconds,
                count / seconds, reply.size());

    std::vector<entry_record> entries;
    for (size_t at = 3; reply[at] != 0; at += 1 + static_cast<unsigned char>(reply[at])) {
        entry_record entry;
        parse_entry_record(reply.data() + at + 1, static_cast<unsigned char>(reply[at]), &entry);
        entries.push_back(entry);
    }
    const auto sort_start = std::chrono::steady_clock::now();
    sort_entries(entries);
    std::printf("of which sorting: %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sort_start).count());
    std::fflush(stdout);
    try {
        bench_end_to_end(runs);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_listing: %s\n", e.what());
    }
    return 0;
}
