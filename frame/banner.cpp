#include "tool.h"

#include <cstdio>

namespace {
constexpr const char *kCopyright = "Copyright (C) 2026 the tavwire developers";
}

void tool_banner() {
    if (!tool_no_banner) std::printf("%s. %s\n", tool_version, kCopyright);
}
