// The thread that tells the kernel to forget paths (kernel.h).
#include "kernel.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct fuse *g_fuse = nullptr;
std::mutex g_lock;
std::condition_variable g_changed;
std::deque<std::string> g_paths;
bool g_busy = false;   // a word is being sent
bool g_ending = false;
std::thread g_thread;

// A word that waits for a request still to be read is not waited for longer.
constexpr auto kSettle = std::chrono::milliseconds(100);

void send_words() {
    std::unique_lock<std::mutex> hold(g_lock);
    for (;;) {
        g_changed.wait(hold, [] { return g_ending || !g_paths.empty(); });
        if (g_ending) return;
        std::string path = std::move(g_paths.front());
        g_paths.pop_front();
        g_busy = true;
        hold.unlock();
        fuse_invalidate_path(g_fuse, path.c_str());   // ENOENT: the kernel kept nothing of it
        hold.lock();
        g_busy = false;
        g_changed.notify_all();
        if (g_ending) return;
    }
}

}   // namespace

void kernel_start(struct fuse *fuse) {
    g_fuse = fuse;
    g_ending = false;
    g_thread = std::thread(send_words);
}

void kernel_end() {
    if (!g_thread.joinable()) return;
    std::unique_lock<std::mutex> hold(g_lock);
    g_ending = true;
    g_paths.clear();
    g_changed.notify_all();
    // A word the kernel holds up is not waited for: the mount is ending.
    const bool idle = g_changed.wait_for(hold, std::chrono::seconds(1), [] { return !g_busy; });
    hold.unlock();
    if (idle) g_thread.join();
    else g_thread.detach();
}

void kernel_forget(const std::string &path) {
    if (!g_thread.joinable()) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_paths.push_back(path);
    g_changed.notify_all();
}

void kernel_settle() {
    std::unique_lock<std::mutex> hold(g_lock);
    g_changed.wait_for(hold, kSettle, [] { return g_paths.empty() && !g_busy; });
}
