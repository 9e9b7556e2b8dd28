/*
 * Applies scripted faults to requests and their answers. A rule is chosen by command and by how
 * many such requests it has counted; its kind then decides whether the request is carried out,
 * which reply stands in for the normal one and how the bytes go out. The counters live in the
 * rules themselves, and the chosen rule is returned as a pointer into the caller's vector, so it
 * holds only until that vector is resized.
 */
#include "faults.h"

#include <cstdio>
#include <random>

const FaultRule *fault_match(std::vector<FaultRule> &rules, int command) {
    const FaultRule *hit = nullptr;
    for (FaultRule &rule : rules) {
        if (rule.command != command) continue;
        // Counting goes on after a hit, so later rules stay in step. With after 2 and count 1, the
        // third request has index 2 and matches, the fourth does not; a negative count never runs
        // out.
        long index = rule.seen++;
        if (!hit && index >= rule.after && (rule.count < 0 || index - rule.after < rule.count)) hit = &rule;
    }
    return hit;
}

bool fault_carries_out(FaultKind kind) {
    switch (kind) {
    case FaultKind::nak:
    case FaultKind::err:
    case FaultKind::silent:
    case FaultKind::badcode:
    case FaultKind::flood:
    case FaultKind::trickle: return false;
    default: return true;
    }
}

Request fault_corrupt(const Request &request) {
    Request changed = request;
    if (request.command != CMD_FILEWRITE || request.payload.empty()) return changed;
    // Behind the length byte and the chunk text.
    size_t first = 1 + static_cast<unsigned char>(request.payload[0]);
    // A length byte of 5 puts the first data byte at index 6; a write without data stays as it is.
    if (first < changed.payload.size()) changed.payload[first] ^= 0x01;
    return changed;
}

Reply fault_reply(const FaultRule &rule, const Reply &normal) {
    Reply r;
    switch (rule.kind) {
    case FaultKind::nak: r.code = ReplyCode::nak; break;
    case FaultKind::err: r = reply_error(rule.error); break;
    case FaultKind::silent:
    // Both send nothing, but a lost request is still carried out, as fault_carries_out tells.
    case FaultKind::lost: r.code = ReplyCode::silent; break;
    case FaultKind::badcode: r.code = ReplyCode::badcode; break;
    case FaultKind::flood:
    case FaultKind::trickle: r = reply_ack(); break;   // the entries follow separately
    default: r = normal; break;
    }
    return r;
}

std::string fault_flip(const FaultRule &rule, std::string bytes) {
    if (bytes.empty()) return bytes;
    size_t at = static_cast<size_t>(rule.byte) < bytes.size() ? static_cast<size_t>(rule.byte) : bytes.size() - 1;
    bytes[at] ^= 0x01;
    return bytes;
}

void fault_send(Line &line, const FaultRule &rule, const std::string &bytes, volatile sig_atomic_t &stop) {
    switch (rule.kind) {
    case FaultKind::late:
        line_pause(line, rule.delay_ms, stop);
        line_write(line, bytes, stop);
        break;
    case FaultKind::slow:
        for (size_t i = 0; i < bytes.size() && !stop; ++i) {
            // Pauses fall only between bytes: five bytes take four pauses.
            if (i > 0) line_pause(line, rule.delay_ms, stop);
            if (!line_write(line, bytes.substr(i, 1), stop)) break;
        }
        break;
    case FaultKind::dup: {
        // A copy that comes while the client already waits for its next answer.
        static std::minstd_rand pick(std::random_device{}());
        // A negative delay asks for a random one of 20 to 200 ms.
        const long delay = rule.delay_ms >= 0 ? rule.delay_ms : std::uniform_int_distribution<long>(20, 200)(pick);
        if (!line_write(line, bytes, stop)) break;
        line_pause(line, delay, stop);
        line_write(line, bytes, stop);
        break;
    }
    default: line_write(line, bytes, stop); break;
    }
}

std::string fault_flood_entries(long &next) {
    std::string out;
    // Each entry takes 24 bytes with its length byte, so a call returns 167 entries, 4008 bytes.
    // The remainder keeps the number at seven digits and the name at 12 characters.
    while (out.size() < 4000) {
        char name[16];
        int length = std::snprintf(name, sizeof name, "F%07ld.TXT", next++ % 10000000);
        std::string record;
        put_le(record, 0x20, 2);         // attributes: modified
        put_le(record, 1, 4);            // size
        put_le(record, 1000000000, 4);   // time
        put_le(record, static_cast<uint64_t>(length), 1);
        record.append(name, static_cast<size_t>(length));
        out += static_cast<char>(record.size());
        out += record;
    }
    return out;
}
