// Lists a directory of 100,000 entries whose bytes are already on the line
// (a socket pair adopted as the port) and prints how long it took, and how
// much of that the sorting alone takes. Then, end to end, a tavlist /b
// process of 100,000 entries served by tavserve, with standard error on
// /dev/null and on a pseudo-terminal (where progress is shown).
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

// tavlist /b of kEntries files into /dev/null, timed as a whole process.
void bench_end_to_end(int runs) {
    tavtest::TempDir root;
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
    std::vector<double> quiet, shown;
    int code = 0;
    for (int run = 0; run < runs; ++run) {
        double s = bench::process_seconds(argv, env, "", -1, &code);
        if (code == 0) quiet.push_back(s);
        s = bench::process_seconds(argv, env, "", terminal.slave, &code);
        if (code == 0) shown.push_back(s);
    }
    if (quiet.empty() || shown.empty()) {
        std::fprintf(stderr, "tavlist failed (exit %d)\n", code);
        return;
    }
    std::printf("tavlist /b of %d entries, end to end: %.3f s with standard error on /dev/null, %.3f s on a "
                "terminal\n",
                kEntries, bench::median(quiet), bench::median(shown));
}

}  // namespace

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
    std::printf("listed and sorted %d entries in %.3f s (%.0f entries/s, %zu bytes on the line)\n", count,
                seconds, count / seconds, reply.size());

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
