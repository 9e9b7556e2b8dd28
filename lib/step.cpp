#include "step.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "decimal.h"
#include "link.h"
#include "pda.h"
#include "trace.h"

namespace {

struct StepState {
    bool doubt = false;          // no request goes out before the line is back in step
    bool careful = false;        // requests go only after the line was quiet
    int clean_run = 0;           // careful exchanges in a row with nothing stray
    bool answer_doubt = false;   // the answer just taken may be another request's
    uint8_t last_change = 0;     // the request before, when it changed files and its answer was taken
    unsigned long evidence = 0;
    int64_t rtt_ms = 0;          // round trip of recent small exchanges, decaying
    int64_t late_ms = 0;         // how late strays came after an answer
    int64_t sent_at = 0;
    int64_t last_reply_end = 0;
    // Error-text numbers asked since the line was last known in step: their
    // answers may still be on their way, so a probe never uses them.
    std::vector<int32_t> asked;
    // Two numbers whose texts this link has learned, for probes.
    bool known = false;
    int32_t probe[2] = {0, 0};
    std::string probe_answer[2];   // the whole reply: "ACK", length, text
};

StepState g;

// Careful exchanges in a row with nothing stray after which the line is
// trusted again.
constexpr int kCleanRunToRelax = 32;
constexpr int64_t kMinQuietMs = 1;
// Tries to get back in step before giving up.
constexpr int kRegainTries = 3;
// The device's own error numbers, the rarely reported first: each has its
// own text, and the probes ask for them.
constexpr int32_t kProbeNumbers[] = {-65, -62, -24, -42, -37, -39, -33};

// The requests whose answer must be trusted before the caller acts on it.
bool changes_files(uint8_t command) {
    switch (command) {
    case PDA_CMD_FILEOPEN:
    case PDA_CMD_FILECLOSE:
    case PDA_CMD_FILEDELETE:
    case PDA_CMD_FILERENAME:
    case PDA_CMD_DIRREMOVE: return true;
    default: return false;
    }
}

bool bulk(uint8_t command) {
    return command == PDA_CMD_FILEREAD || command == PDA_CMD_FILEWRITE || command == PDA_CMD_LISTDIR;
}

// The quiet waited for: three times the slowest recent round trip (the
// answer displaced by a stray comes within about one), or twice as late as
// strays were seen to come; never above the time-out.
int64_t quiet_window() {
    const int64_t window = std::max({kMinQuietMs, 3 * g.rtt_ms + kMinQuietMs, 2 * g.late_ms});
    return std::min<int64_t>(window, port_timeout_ms());
}

void note_evidence() {
    ++g.evidence;
    g.careful = true;
    g.clean_run = 0;
    lib_progress(PDA_PG_DESYNC, 0);
}

// Stray bytes that began to arrive `late` after the last answer: later ones
// make the window grow.
void note_late(int64_t late) {
    if (g.last_reply_end > 0 && late > g.late_ms) g.late_ms = std::min<int64_t>(late, port_timeout_ms());
}

// Whether bytes come within the window after the last answer: they put it in
// doubt, and the line is brought back in step before the next request.
bool bytes_follow() {
    if (!link_wait_input(link_now_ms() + quiet_window())) return false;
    note_late(link_now_ms() - g.last_reply_end);
    return true;
}

// Waits until the line has been quiet for the window, throwing away what
// comes meanwhile. True when bytes came. A device that keeps sending is
// given up on after four time-outs.
bool wait_quiet() {
    bool came = false;
    const int64_t give_up = link_now_ms() + 4 * int64_t{port_timeout_ms()};
    int64_t until = link_now_ms() + quiet_window();
    while (link_wait_input(until)) {
        const int64_t at = link_now_ms();
        // How late a stray answer comes, not how long a stream goes on.
        if (!came) note_late(at - g.last_reply_end);
        came = true;
        link_flush_input();
        if (at >= give_up) break;
        until = at + quiet_window();
    }
    return came;
}

bool discard_waiting() {
    if (!link_input_waiting()) return false;
    link_flush_input();
    return true;
}

// The number of an error-text request's counted text.
void remember_asked(const std::string &lead) {
    if (lead.empty()) return;
    const std::string text = lead.substr(1);
    g.asked.push_back(tav::parse_decimal(text.c_str()));
}

bool was_asked(int32_t number) { return std::find(g.asked.begin(), g.asked.end(), number) != g.asked.end(); }

std::string counted_number(int32_t number) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", number);
    return std::string(1, static_cast<char>(n)) + std::string(text, static_cast<size_t>(n));
}

// Sends an error-text request for `number` straight onto the line.
bool send_probe(int32_t number) {
    g.asked.push_back(number);
    return link_send_frame(PDA_CMD_ERRORTEXT, counted_number(number), nullptr, 0);
}

// Reads until the bytes of `answer` have come; what comes before them is
// another request's. 0; PDA_ERR_TIMEOUT when nothing came at all;
// PDA_ERR_BADREPLY when bytes came but not these.
uint32_t await(const std::string &answer) {
    const size_t n = answer.size();
    // Time for another request's answer of the largest frame to come first.
    const int64_t deadline = link_deadline(n + link_info.max_frame + 16);
    std::string seen;
    size_t count = 0;
    for (;;) {
        char byte;
        if (!link_receive_by(&byte, 1, deadline)) return count > 0 ? PDA_ERR_BADREPLY : PDA_ERR_TIMEOUT;
        ++count;
        seen += byte;
        if (seen.size() > n) seen.erase(0, seen.size() - n);
        if (seen == answer) {
            if (count > n) note_evidence();   // another request's answer came first
            return 0;
        }
    }
}

// The whole reply of an error-text request that answered `text`.
std::string probe_reply(const std::string &text) { return "ACK" + std::string(1, static_cast<char>(text.size())) + text; }

// Learns the texts of two numbers: asked in turn twice (x, y, x, y), on a
// line that stays quiet around them, the answers must repeat. A stray taken
// for an answer breaks the pattern, since no earlier request asked for
// either number.
uint32_t learn() {
    std::vector<int32_t> free;
    for (int32_t number : kProbeNumbers)
        if (!was_asked(number)) free.push_back(number);
    bool any_answer = false;
    for (size_t first = 0; first + 1 < free.size(); first += 2) {
        const int32_t pair[2] = {free[first], free[first + 1]};
        std::string texts[4];
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) {
            if (discard_waiting() || !send_probe(pair[k % 2])) {
                ok = false;
                break;
            }
            const uint32_t status = link_read_reply(1, link_deadline(3 + 1 + 255), &texts[k]);
            if (status != PDA_ERR_TIMEOUT) any_answer = true;
            ok = status == 0;
        }
        g.last_reply_end = link_now_ms();
        ok = ok && texts[0] != texts[1] && texts[2] == texts[0] && texts[3] == texts[1] && !wait_quiet();
        if (ok) {
            for (int k = 0; k < 2; ++k) {
                g.probe[k] = pair[k];
                g.probe_answer[k] = probe_reply(texts[k]);
            }
            g.known = true;
            return 0;
        }
        if (!any_answer) return PDA_ERR_TIMEOUT;
        wait_quiet();
    }
    return PDA_ERR_BADREPLY;
}

// One probe whose answer is known.
uint32_t probe_once() {
    int pick = -1;
    for (int k = 0; k < 2; ++k)
        if (!was_asked(g.probe[k])) pick = k;
    if (pick < 0) {
        g.known = false;
        return learn();
    }
    if (!send_probe(g.probe[pick])) return PDA_ERR_TIMEOUT;
    const uint32_t status = await(g.probe_answer[pick]);
    g.last_reply_end = link_now_ms();
    if (status == 0) wait_quiet();   // an echo of the probe's answer
    return status;
}

} // namespace

uint32_t step_regain() {
    uint32_t status = PDA_ERR_BADREPLY;
    for (int attempt = 0; attempt < kRegainTries; ++attempt) {
        link_flush_input();
        status = g.known ? probe_once() : learn();
        if (status == 0) {
            TRACE("step_regain", "back in step\n");
            g.doubt = false;
            g.asked.clear();
            return 0;
        }
        // A device that says nothing is not asked again and again.
        if (status == PDA_ERR_TIMEOUT) break;
    }
    TRACE("step_regain", "not in step: %d\n", static_cast<int>(status));
    return status;
}

uint32_t step_before_request(uint8_t command, const std::string &lead) {
    g.answer_doubt = false;
    bool handles_in_doubt = false;
    if (discard_waiting()) {
        note_evidence();
        g.doubt = true;
        // An open or close just taken for done may not have been: the device
        // may hold a handle nobody knows, and then refuses to erase or
        // rename its file.
        handles_in_doubt = g.last_change == PDA_CMD_FILEOPEN || g.last_change == PDA_CMD_FILECLOSE;
    }
    g.last_change = 0;
    // The close of a link is sent whatever the line's state: nothing is
    // taken from its answer.
    if (g.doubt && command != PDA_CMD_LINKCLOSE) {
        if (uint32_t status = step_regain()) return status;
        if (handles_in_doubt && command != PDA_CMD_LINKRESET)
            if (uint32_t status = link_reset_handles()) return status;
    } else if (g.careful && wait_quiet()) {
        g.clean_run = 0;
    }
    if (command == PDA_CMD_ERRORTEXT) remember_asked(lead);
    g.sent_at = link_now_ms();
    return 0;
}

void step_after_reply(uint8_t command, uint32_t status) {
    const int64_t now = link_now_ms();
    if (status == PDA_ERR_TIMEOUT || status == PDA_ERR_BADREPLY) {
        // A garbled or wrongly sized reply may be a stray that came late;
        // the answer of a request that timed out may come later still.
        if (status == PDA_ERR_BADREPLY) {
            note_late(now - g.last_reply_end);
            note_evidence();
        }
        g.doubt = true;
        g.answer_doubt = true;
        g.careful = true;
        g.clean_run = 0;
        g.last_reply_end = now;
        return;
    }
    if (!bulk(command)) {
        // The slowest round trip of late, forgotten slowly.
        const int64_t round_trip = now - g.sent_at;
        g.rtt_ms = std::max(round_trip, g.rtt_ms - g.rtt_ms / 32);
    }
    g.last_reply_end = now;
    if (changes_files(command) && bytes_follow()) {
        g.answer_doubt = true;
        g.doubt = true;
        note_evidence();
        return;
    }
    if (changes_files(command)) g.last_change = command;
    if (g.careful && ++g.clean_run >= kCleanRunToRelax) {
        g.careful = false;
        g.late_ms = 0;
    }
}

bool step_answer_in_doubt() { return g.answer_doubt; }

bool step_careful() { return g.careful; }

unsigned long step_evidence() { return g.evidence; }

void step_note_doubt() {
    g.doubt = true;
    note_evidence();
}

bool step_quiet_after_stream() {
    g.last_reply_end = link_now_ms();
    if (!g.careful || !wait_quiet()) return false;
    step_note_doubt();
    return true;
}

void step_link_opened() {
    const unsigned long evidence = g.evidence;
    g = StepState{};
    g.evidence = evidence;
    g.last_reply_end = link_now_ms();
}
