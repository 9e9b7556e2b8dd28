#include "batch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "syserr.h"
#include "tool.h"

namespace {

using Clock = std::chrono::steady_clock;

// A single file shows the run's progress only once it takes this long: a
// short copy keeps its status line as it always was.
constexpr auto kSingleFileQuiet = std::chrono::seconds(1);
// A rate measured over less than this says little.
constexpr double kFirstRate = 0.5;
// Items in a row that end in a time-out before a run over several items
// takes the device for gone.
constexpr int kTimeoutsToGiveUp = 2;

struct Batch {
    bool running = false;
    int files = 0, file = 0;
    int64_t total = 0;
    int64_t finished = 0;         // bytes of the files that have ended
    int64_t size = 0, done = 0;   // the current file's bytes and those moved
    Clock::time_point began, file_began;
};
Batch g_batch;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A size in the unit that holds the total below 1024: three digits at most
// before a decimal point, one after it below 10.
struct Unit {
    const char *name;
    double bytes;
};
Unit unit_of(int64_t total) {
    static constexpr Unit kUnits[] = {{"B", 1}, {"KiB", 1024.0}, {"MiB", 1048576.0}, {"GiB", 1073741824.0}};
    const Unit *unit = &kUnits[0];
    for (const Unit &u : kUnits)
        if (static_cast<double>(total) >= u.bytes) unit = &u;
    return *unit;
}

std::string amount(double value, bool whole) {
    char text[32];
    if (whole || value >= 10 || value == 0) std::snprintf(text, sizeof text, "%.0f", std::floor(value));
    else std::snprintf(text, sizeof text, "%.1f", std::floor(value * 10) / 10);
    return text;
}

std::string bytes_text(int64_t done, int64_t total) {
    const Unit u = unit_of(total);
    const bool whole = u.bytes == 1;
    return amount(static_cast<double>(done) / u.bytes, whole) + "/" +
           amount(static_cast<double>(total) / u.bytes, whole) + " " + u.name;
}

std::string rate_text(double per_second) {
    const Unit u = unit_of(static_cast<int64_t>(per_second));
    return amount(per_second / u.bytes, u.bytes == 1) + " " + u.name + "/s";
}

std::string time_text(double seconds) {
    const auto s = static_cast<long long>(std::ceil(seconds));
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld left", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld left", s / 60, s % 60);
    return text;
}

}   // namespace

void tool_batch_begin(int files, int64_t bytes) {
    static constexpr tool_status_follower kFollower = {tool_batch_transfer, tool_batch_status};
    tool_status_follow(&kFollower);
    g_batch = Batch{};
    g_batch.running = true;
    g_batch.files = files;
    g_batch.total = bytes;
    g_batch.began = Clock::now();
}

void tool_batch_file(int64_t size, int64_t planned) {
    if (!g_batch.running) return;
    // A size the device gave may be nonsense: it counts nothing then.
    size = std::max<int64_t>(size, 0);
    ++g_batch.file;
    g_batch.total += size - std::max<int64_t>(planned, 0);
    g_batch.size = size;
    g_batch.done = 0;
    g_batch.file_began = Clock::now();
}

void tool_batch_transfer(int32_t percent) {
    if (!g_batch.running || percent < 0) return;
    const int64_t moved = g_batch.size * std::min<int64_t>(percent, 100) / 100;
    g_batch.done = std::max(g_batch.done, moved);
}

void tool_batch_file_end() {
    if (!g_batch.running) return;
    g_batch.finished += g_batch.done;
    g_batch.total -= g_batch.size - g_batch.done;
    g_batch.size = g_batch.done = 0;
}

void tool_batch_end() {
    g_batch.running = false;
    tool_status_follow(nullptr);
}

std::string tool_batch_status(size_t room) {
    if (!g_batch.running || g_batch.file == 0) return "";
    if (g_batch.files == 1 && Clock::now() - g_batch.file_began < kSingleFileQuiet) return "";
    return tool_batch_text(g_batch.file, g_batch.files, g_batch.finished + g_batch.done, g_batch.total,
                           seconds_since(g_batch.began), room);
}

std::string tool_batch_text(int file, int files, int64_t done, int64_t total, double seconds, size_t room) {
    std::vector<std::string> pieces{"file " + std::to_string(file) + " of " + std::to_string(files),
                                    bytes_text(done, total)};
    size_t rate_at = 0, left_at = 0;
    if (seconds >= kFirstRate && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        rate_at = pieces.size();
        pieces.push_back(rate_text(rate));
        left_at = pieces.size();
        pieces.push_back(time_text(static_cast<double>(std::max<int64_t>(total - done, 0)) / rate));
    }
    const auto joined = [&pieces] {
        std::string text;
        for (const std::string &piece : pieces) {
            if (piece.empty()) continue;
            text += text.empty() ? piece : ", " + piece;
        }
        return text;
    };
    // Left out as room runs short: the rate, the bytes, the time left.
    for (size_t drop : {rate_at, size_t{1}, left_at}) {
        if (joined().size() <= room) break;
        if (drop != 0) pieces[drop].clear();
    }
    std::string text = joined();
    if (text.size() <= room) return text;
    // At the last the count alone, in its short form.
    text = std::to_string(file) + "/" + std::to_string(files);
    return text.size() <= room ? text : "";
}

namespace {

bool g_skipped = false;   // the current item left itself out

const char *files_word(int n) { return n == 1 ? "file" : "files"; }

}   // namespace

uint32_t tool_item_skip() {
    g_skipped = true;
    return 0;
}

tool_tally tool_each_item(int count, const char *verb, const std::function<std::string(int)> &name,
                          const std::function<uint32_t(int)> &each) {
    tool_tally tally;
    tally.count = count;
    int timeouts = 0;
    bool gone = false;
    for (int i = 0; i < count; ++i) {
        // Items a cancel or a silent device left untried are counted, not
        // named one by one.
        const bool tried = !tool_cancelled && !gone;
        g_skipped = false;
        const uint32_t status = tried ? each(i) : tav::kStatusInterrupted;
        timeouts = status == PDA_ERR_TIMEOUT ? timeouts + 1 : 0;
        if (status == 0) {
            ++(g_skipped ? tally.skipped : tally.done);
            continue;
        }
        if (tried) tool_note("%s not %s", tool_shown(name(i), 2).c_str(), verb);
        if (tally.failed++ == 0) tally.first = status;
        // Every further item would wait out its own time-out first.
        if (tried && timeouts == kTimeoutsToGiveUp && i + 1 < count) {
            gone = true;
            const int left = count - i - 1;
            tool_note("the device stopped answering: %d more %s not tried", left, files_word(left));
        }
    }
    if (tally.failed > 0) tool_note("%d of %d %s not %s", tally.failed, count, files_word(count), verb);
    return tally;
}

void tool_summary(const tool_tally &tally, const char *verb, bool dry_run) {
    std::printf("\t%d %s %s%s", tally.done, files_word(tally.done), dry_run ? "would be " : "", verb);
    if (tally.skipped > 0) std::printf(", %d up to date", tally.skipped);
    std::fputc('\n', stdout);
}

bool tool_copy_due(bool dest_exists, int64_t source_size, int64_t source_time, int64_t dest_size, int64_t dest_time) {
    constexpr int64_t kTimeGrain = 2;
    return !dest_exists || source_size != dest_size || source_time - dest_time >= kTimeGrain;
}
