// Answers one request.
#pragma once

#include "device.h"
#include "frame.h"

struct Outcome {
    Reply reply;
    long new_bps = 0;   // switch the line to this rate once the reply is out
    bool link_closed = false;
};

Outcome handle_request(Device &dev, const Request &request);

// A plain decimal number with an optional '-'; false for anything else.
bool parse_decimal(const std::string &text, long long &value);
