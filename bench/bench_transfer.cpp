// Writes 4 MiB to a file of tavserve's device over a pseudo-terminal and
// reads it back, printing the bytes per second of each direction.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pda.h"

extern char **environ;

namespace {

constexpr int32_t kSize = 4 << 20;

struct Emulator {
    pid_t pid = -1;
    std::string port;
};

// Starts tavserve on `root` and reads the port path from its first line.
bool start_emulator(const std::string &root, Emulator *emulator) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = std::string(TAV_BIN_DIR) + "/tavserve";
    std::vector<char *> argv{program.data(), const_cast<char *>("--root"), const_cast<char *>(root.c_str()),
                             nullptr};
    int failed = posix_spawn(&emulator->pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    while (!failed && read(out[0], &c, 1) == 1 && c != '\n') emulator->port += c;
    close(out[0]);
    return !failed && !emulator->port.empty();
}

void stop_emulator(Emulator &emulator) {
    if (emulator.pid <= 0) return;
    kill(emulator.pid, SIGTERM);
    waitpid(emulator.pid, nullptr, 0);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint32_t copy(const char *mode, bool writing, std::vector<char> &data) {
    char *handle = nullptr;
    uint32_t status = pda_fileopen("M:\\BENCH.BIN", mode, &handle);
    if (status != 0) return status;
    status = writing ? pda_filewrite(handle, kSize, data.data()) : pda_fileread(handle, kSize, data.data());
    uint32_t closed = pda_fileclose(handle);
    return status != 0 ? status : closed;
}

}  // namespace

int main() {
    char root[] = "/tmp/bench_transfer.XXXXXX";
    if (mkdtemp(root) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string drive = std::string(root) + "/M";
    std::string file = drive + "/BENCH.BIN";
    int result = 1;
    Emulator emulator;
    if (mkdir(drive.c_str(), 0700) != 0 || !start_emulator(root, &emulator)) {
        std::fprintf(stderr, "cannot start %s/tavserve\n", TAV_BIN_DIR);
    } else if (uint32_t linked = pda_machine_link(emulator.port.c_str(), nullptr, 9600, 'N', 8, 1)) {
        std::fprintf(stderr, "link failed: status %u\n", linked);
    } else {
        std::vector<char> out(kSize), in(kSize);
        for (int32_t i = 0; i < kSize; ++i) out[i] = static_cast<char>(i * 31 + (i >> 12));
        auto start = std::chrono::steady_clock::now();
        uint32_t status = copy("od", true, out);
        double write_seconds = seconds_since(start);
        start = std::chrono::steady_clock::now();
        if (status == 0) status = copy("rs", false, in);
        double read_seconds = seconds_since(start);
        pda_machine_unlink();
        if (status != 0) {
            std::fprintf(stderr, "transfer failed: status %d\n", static_cast<int32_t>(status));
        } else if (in != out) {
            std::fprintf(stderr, "the file read back differs from the one written\n");
        } else {
            std::printf("write: %d bytes in %.3f s, %.0f bytes/s\n", kSize, write_seconds, kSize / write_seconds);
            std::printf("read:  %d bytes in %.3f s, %.0f bytes/s\n", kSize, read_seconds, kSize / read_seconds);
            result = 0;
        }
    }
    stop_emulator(emulator);
    unlink(file.c_str());
    rmdir(drive.c_str());
    rmdir(root);
    return result;
}
