// Command line of the emulator.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The emulator's version: --version prints it, and it is the device's first text.
inline constexpr const char *kServeVersion = "tavserve 0.30";

// nak, err, silent and badcode refuse a request without carrying it out;
// the others carry it out and then answer wrongly.
enum class FaultKind { nak, err, silent, badcode, shortreply, late, lost, flip, corrupt, flood, trickle, dup, slow };

struct FaultRule {
    int command = 0;
    FaultKind kind = FaultKind::nak;
    int32_t error = 0;   // for err
    long delay_ms = 0;   // for late, trickle and slow; for dup, -1 picks 20 to 200 ms anew each time
    long byte = 0;       // for flip: which byte of the reply
    long after = 0;      // requests of the command let through first
    long count = -1;     // requests faulted then; -1 = all
    long seen = 0;       // requests of the command seen so far
};

struct ServeOptions {
    std::string port;   // empty: a new pseudo-terminal
    std::string root;   // empty: no drives
    int32_t max_bps = 115200;
    uint16_t max_frame = 4196;
    uint32_t codepage = 850;
    uint8_t size_unit = 0;
    std::string text1 = kServeVersion;
    std::string text2 = "emulated device";
    bool utc_offset_set = false;
    long utc_offset = 0;   // device wall clock = UTC + utc_offset
    std::vector<FaultRule> faults;
    std::map<char, std::string> labels;   // by upper-case drive letter
    bool verbose = false;
};

// 0: go on serving; 1: show the help, 3: show the version (both exit 0);
// 2: error, message in `error`.
int parse_options(int argc, char **argv, ServeOptions &opts, std::string &error);

// Parses one --fault text ("CMD=ACTION[,after=S][,count=K]").
bool parse_fault(const std::string &text, FaultRule &rule);

const char *usage_text();
