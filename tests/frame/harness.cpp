/*
 * Points file descriptors 1 and 2 at temporary files while test code runs, then hands back what
 * landed there. Since the descriptors themselves are swapped, both stdio output and direct writes
 * are caught. start_with feeds a word list to tool_start, and vector_words reads the resulting
 * globals back.
 */
#include "harness.h"

#include <cstdio>
#include <deque>
#include <unistd.h>

#include <gtest/gtest.h>

#include "posix/sys.h"
#include "tool.h"

namespace {

const tool_program kTestProgram = {
    .version = "TAVTEST v0.30 build 1",
    .help = "Usage: tavtest",
    .options = "",
    .min_args = 0,
    .max_args = kToolAnyCount,
    .usage = "",
};

// Like the shell's argv, the words outlive every vector built from them.
std::deque<std::string> g_words;

std::string read_all(FILE *file) {
    std::string text;
    std::rewind(file);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    return text;
}

// The flushes before the switch send earlier buffered text to the old targets; those after the
// body push its text into the files before the old descriptors return.
void run_redirected(FILE *out, FILE *err, const std::function<void()> &body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    ASSERT_GE(saved_out, 0);
    ASSERT_GE(saved_err, 0);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    sys_console_probe();
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    sys_console_probe();
}

}   // namespace

Captured capture(const std::function<void()> &body) {
    FILE *out = std::tmpfile(), *err = std::tmpfile();
    Captured result;
    if (out != nullptr && err != nullptr) {
        run_redirected(out, err, body);
        result = {read_all(out), read_all(err)};
    }
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return result;
}

std::string capture_merged(const std::function<void()> &body) {
    FILE *both = std::tmpfile();
    if (both == nullptr) return "<no temporary file>";
    // Both descriptors refer to one open file and share its offset, so writes follow one another
    // instead of overwriting.
    run_redirected(both, both, body);
    std::string text = read_all(both);
    std::fclose(both);
    return text;
}

void start_with(const std::vector<std::string> &words) {
    std::vector<char *> argv;
    // A deque keeps its elements in place when it grows at the end, so pointers from earlier calls
    // stay valid.
    for (const auto &word : words) argv.push_back(g_words.emplace_back(word).data());
    argv.push_back(nullptr);
    tool_start(kTestProgram, static_cast<int>(words.size()), argv.data());
}

std::vector<std::string> vector_words() { return std::vector<std::string>(tool_argv, tool_argv + tool_argc); }

const tool_program &test_program() { return kTestProgram; }
