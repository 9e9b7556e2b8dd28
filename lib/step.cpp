#include "step.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "decimal.h"
#include "link.h"
#include "pda.h"
#include "settle.h"
#include "trace.h"

namespace {

struct StepState {
    bool doubt = false;          // no request goes out before the line is back in step
    bool careful = false;        // requests go only after the line was quiet
    int clean_run = 0;           // careful exchanges in a row with nothing stray
    bool answer_doubt = false;   // the answer just taken may be another request's
    // The last request that changed files and whose answer was taken, until
    // two clean exchanges after it show that answer was its own: strays
    // before then put it in doubt after it was handed back.
    uint8_t unproven = 0;
    std::string unproven_text;    // its counted text
    bool unproven_done = false;   // its answer said it was done
    int clean_since = 0;
    std::string pending_text;   // the counted text of the request on the line
    unsigned long evidence = 0;
    int64_t rtt_ms = 0;    // round trip of recent small exchanges, averaged
    int64_t rtt_x8 = 0;    // the average, eight times over
    int64_t late_ms = 0;   // how late strays came after an answer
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
// The shortest quiet waited for. Deadlines are whole milliseconds of a
// clock read in whole milliseconds: a window of 2 waits at least one.
constexpr int64_t kMinQuietMs = 2;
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
    TRACE("step", "stray bytes or a garbled reply\n");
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
std::string probe_reply(const std::string &text) {
    return "ACK" + std::string(1, static_cast<char>(text.size())) + text;
}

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
        const bool answered = ok;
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
        // Four whole answers that break the pattern are shifted by one that
        // came later than the quiet window allowed for: the next pair waits
        // longer for the last one.
        if (answered) g.late_ms = std::min<int64_t>(port_timeout_ms(), std::max<int64_t>(g.late_ms, quiet_window()));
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

}   // namespace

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

namespace {

// After the line was back in step: a change whose answer was taken for its
// own but is in doubt now is settled. An open or close may have left the
// device holding a handle nobody knows (it then refuses to erase or rename
// the file): the link is reset. An erase, rename or folder removal taken
// for done is asked about, and what the device did not do is done now, as
// the caller believes it is.
uint32_t settle_unproven(uint8_t command) {
    const uint8_t change = g.unproven;
    const std::string text = g.unproven_text;
    const bool done = g.unproven_done;
    g.unproven = 0;
    if (change == PDA_CMD_FILECLOSE && done && text.size() > 1) {
        // Closed again: an unknown handle is the sign it was.
        TRACE("step", "closing again\n");
        const uint32_t status = link_transact(PDA_CMD_FILECLOSE, text.substr(1).c_str(), 0, false, 1, nullptr);
        if ((status == 0 || status == PDA_ERR_DEV_BADHANDLE) && !step_confirm_change()) return 0;
        return link_reset_handles();
    }
    // An open that failed may have given a handle nobody knows; one that gave
    // a wrong handle shows at its first use.
    if ((change == PDA_CMD_FILEOPEN || change == PDA_CMD_FILECLOSE) && !done) {
        TRACE("step", "handles in doubt after request %d\n", static_cast<int>(change));
        if (command != PDA_CMD_LINKRESET) return link_reset_handles();
    } else if (change != PDA_CMD_FILEOPEN && change != 0 && done && text.size() > 1) {
        TRACE("step", "settling request %d taken for done\n", static_cast<int>(change));
        settle_done(change, text.substr(1));
    }
    return 0;
}

}   // namespace

uint32_t step_before_request(uint8_t command, const std::string &lead) {
    if (discard_waiting()) {
        note_evidence();
        g.doubt = true;
    }
    // The close of a link is sent whatever the line's state: nothing is
    // taken from its answer.
    if (g.doubt && command != PDA_CMD_LINKCLOSE) {
        if (uint32_t status = step_regain()) return status;
        if (uint32_t status = settle_unproven(command)) return status;
    } else if (g.careful && wait_quiet()) {
        g.clean_run = 0;
    }
    if (command == PDA_CMD_ERRORTEXT) remember_asked(lead);
    g.pending_text = lead;
    g.answer_doubt = false;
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
        // The round trip of late, averaged: one slow exchange on a busy PC
        // does not make every later wait long.
        const int64_t round_trip = now - g.sent_at;
        g.rtt_x8 += round_trip - g.rtt_x8 / 8;
        g.rtt_ms = g.rtt_x8 / 8;
    }
    g.last_reply_end = now;
    if (changes_files(command)) {
        g.unproven = command;
        g.unproven_text = g.pending_text;
        g.unproven_done = status == 0;
        g.clean_since = 0;
    } else if (g.unproven && ++g.clean_since >= 2) {
        g.unproven = 0;
    }
    if (g.careful && ++g.clean_run >= kCleanRunToRelax) {
        g.careful = false;
        g.late_ms = 0;
    }
}

bool step_answer_in_doubt() { return g.answer_doubt; }

bool step_answer_followed() {
    if (g.answer_doubt) return true;
    if (!bytes_follow()) return false;
    g.answer_doubt = true;
    g.doubt = true;
    note_evidence();
    return true;
}

bool step_confirm_change() {
    if (g.answer_doubt) return true;
    if (!step_answer_followed()) return false;
    g.unproven = 0;   // settled by the caller now
    return true;
}

bool step_careful() { return g.careful; }

bool step_in_doubt() { return g.doubt; }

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
