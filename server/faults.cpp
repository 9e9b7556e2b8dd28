#include "faults.h"

const FaultRule *fault_match(std::vector<FaultRule> &rules, int command) {
    const FaultRule *hit = nullptr;
    for (FaultRule &rule : rules) {
        if (rule.command != command) continue;
        long index = rule.seen++;
        if (!hit && index >= rule.after && (rule.count < 0 || index - rule.after < rule.count)) hit = &rule;
    }
    return hit;
}

Reply fault_reply(const FaultRule &rule, const Reply &normal) {
    Reply r;
    switch (rule.kind) {
    case FaultKind::nak: r.code = ReplyCode::nak; break;
    case FaultKind::err: r = reply_error(rule.error); break;
    case FaultKind::silent: r.code = ReplyCode::silent; break;
    case FaultKind::badcode: r.code = ReplyCode::badcode; break;
    case FaultKind::shortreply: r = normal; break;
    }
    return r;
}
