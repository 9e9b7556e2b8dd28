// tavserve: the device's file server, emulated on a pseudo-terminal.
#include "devfs.h"
#include "faults.h"
#include "frame.h"
#include "handlers.h"
#include "line.h"
#include "options.h"

#include <signal.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <ctime>

namespace {

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t repair_requested = 0;

void on_stop(int) { stop_requested = 1; }
void on_repair(int) { repair_requested = 1; }

// A frame that stops arriving for this long is dropped.
const int kPartialFrameMs = 1000;

const char *code_name(const Reply &r) {
    switch (r.code) {
    case ReplyCode::ack: return "ACK";
    case ReplyCode::nak: return "NAK";
    case ReplyCode::err: return "ERR";
    case ReplyCode::badcode: return "BAD";
    default: return "(silent)";
    }
}

void serve_request(Device &dev, Line &line, const Request &rq) {
    // SIGUSR1: the line is mended, the faults are gone from now on.
    if (repair_requested) dev.opts.faults.clear();
    const FaultRule *fault = fault_match(dev.opts.faults, rq.command);
    const FaultKind kind = fault ? fault->kind : FaultKind::nak;
    const bool carried = !fault || fault_carries_out(kind);
    Outcome out;
    if (carried) out = handle_request(dev, fault && kind == FaultKind::corrupt ? fault_corrupt(rq) : rq);
    Reply faulted;
    if (fault) faulted = fault_reply(*fault, out.reply);
    const Reply &reply = fault ? faulted : out.reply;   // a chunk's reply is not copied
    bool cut = fault && kind == FaultKind::shortreply;
    if (dev.opts.verbose) {
        char number[16] = "";
        if (reply.code == ReplyCode::err) snprintf(number, sizeof number, " %d", static_cast<int>(reply.error));
        fprintf(stderr, "tavserve: seq %u cmd %u payload %zu -> %s%s%s\n", rq.seq, rq.command, rq.payload.size(),
                code_name(reply), number, cut ? " (cut)" : "");
    }
    if (!fault && reply.code == ReplyCode::ack) {
        line_write(line, {ack_head(reply), reply.payload, reply.stream}, stop_requested);
    } else {
        std::string bytes = reply_bytes(reply, cut);
        if (fault && kind == FaultKind::flip) bytes = fault_flip(*fault, bytes);
        if (fault) fault_send(line, *fault, bytes, stop_requested);
        else line_write(line, bytes, stop_requested);
    }
    if (fault && (kind == FaultKind::flood || kind == FaultKind::trickle))
        line_stream(line, fault_flood_entries, kind == FaultKind::trickle ? fault->delay_ms : 0, stop_requested);
    if (carried && out.new_bps) line_set_speed(line, out.new_bps);
    if (carried && out.link_closed) line_release_claim(line);
}

}   // namespace

int main(int argc, char **argv) {
    Device dev;
    std::string error;
    int rc = parse_options(argc, argv, dev.opts, error);
    if (rc == 1 || rc == 3) {
        if (rc == 1) fputs(usage_text(), stdout);
        else printf("%s\n", kServeVersion);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (rc == 2) {
        fprintf(stderr, "tavserve: %s\n", error.c_str());
        return 2;
    }
    struct stat st;
    if (!dev.opts.root.empty() && (stat(dev.opts.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        fprintf(stderr, "tavserve: --root %s is not a directory\n", dev.opts.root.c_str());
        return 2;
    }
    // Case folding of names needs a character set with case rules.
    if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "");
    tzset();
    names_open(dev.names, dev.opts.codepage);

    // The termination signals are only let in while waiting for the line.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_repair;
    sigaction(SIGUSR1, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Line line;
    bool opened = dev.opts.port.empty() ? line_open_pty(line, error) : line_open_port(line, dev.opts.port, error);
    if (!opened) {
        fprintf(stderr, "tavserve: %s\n", error.c_str());
        return 1;
    }
    dev.line = &line;
    printf("%s\n", line.path.c_str());
    fflush(stdout);

    FrameReader reader;
    // Room for a whole write request of the largest frame in one read.
    static unsigned char buf[65536 + 64];
    while (!stop_requested) {
        const bool pending = frame_pending(reader);
        long got = line_read(line, buf, sizeof buf, pending ? kPartialFrameMs : 1000, stop_requested, pending);
        if (got < 0) break;
        if (got == 0) {
            if (frame_pending(reader)) frame_drop_partial(reader);
            continue;
        }
        frame_feed(reader, buf, static_cast<size_t>(got));
        Request rq;
        while (!stop_requested && frame_take(reader, rq)) serve_request(dev, line, rq);
    }
    device_close_handles(dev);
    names_close(dev.names);
    line_close(line);
    return 0;
}
