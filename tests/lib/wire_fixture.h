// A library linked to a scripted device, with the progress reports recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "pda.h"
#include "peer.h"

namespace wire {

using Reports = std::vector<std::pair<int, int>>;

inline Reports &reports() {
    static Reports all;
    return all;
}

inline void record_progress(int32_t code, int32_t value) { reports().emplace_back(code, value); }

// File contents in which no two chunks are alike, so that a lost, doubled
// or shifted chunk shows.
inline std::string content(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 256);
    return data;
}

// The text of a counted-string payload; "<bad count>" when the count byte
// does not match.
inline std::string counted_text(const tavpeer::Frame &f) {
    if (f.payload.empty() || static_cast<unsigned char>(f.payload[0]) != f.payload.size() - 1) return "<bad count>";
    return f.payload.substr(1);
}

struct WireTest : ::testing::Test {
    void SetUp() override {
        setenv("TAVTIMEOUT", "50", 1);
        unsetenv("TAVMAXBPS");
        unsetenv("TAVBPS");
        reports().clear();
        pda_set_progressfn(record_progress);
    }
    void TearDown() override {
        pda_machine_unlink();
        pda_set_progressfn(nullptr);
    }
    // Links and forgets the link's own frames and reports.
    void link(tavpeer::ScriptedPeer &peer) {
        ASSERT_EQ(pda_machine_link(peer.path.c_str(), nullptr, 9600, 'N', 8, 1), 0u);
        peer.clear();
        reports().clear();
    }
};

}   // namespace wire
