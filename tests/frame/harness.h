// Helpers for the frame's tests: starting a run with given words, and
// running frame code with stdout and stderr redirected to files.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct tool_program;

// The program the tests start: TAVTEST, with no options of its own.
const tool_program &test_program();

// tool_start with these words as the shell's argv (the first is the program name).
void start_with(const std::vector<std::string> &words);

// The current argument vector as strings.
std::vector<std::string> vector_words();

struct Captured {
    std::string out, err;
};

// stdout and stderr each into their own file.
Captured capture(const std::function<void()> &body);

// stdout and stderr into one file, in the order the bytes reached it.
std::string capture_merged(const std::function<void()> &body);
