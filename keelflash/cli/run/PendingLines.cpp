/*
 * Runs queued writes in order on one detached thread, which the first Say starts. Callers and the
 * writer share one queue under its mutex, and two running counts, queued and written, tell Idle
 * and Flush how far the writer has come. Nothing stops the thread: it ends with the process.
 */
#include "cli/run/PendingLines.h"

#include "cli/os/ConsoleText.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace cli {

namespace PendingLines {
namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> writes;
    unsigned long long queued = 0, written = 0;
    bool started = false;
};

// Never destroyed: the watcher may queue while static objects are destroyed at exit.
Queue& g_queue = *new Queue;

void WriteQueued() {
    std::unique_lock lock(g_queue.mutex);
    for (;;) {
        g_queue.changed.wait(lock, [] { return !g_queue.writes.empty(); });
        std::function<void()> write = std::move(g_queue.writes.front());
        g_queue.writes.pop_front();
        // The write runs unlocked, so a stalled stream cannot block Say or Idle on the mutex.
        lock.unlock();
        write();
        lock.lock();
        ++g_queue.written;
        g_queue.changed.notify_all();
    }
}

} // namespace

void Say(std::function<void()> write) {
    std::lock_guard lock(g_queue.mutex);
    if (!g_queue.started) {
        g_queue.started = true;
        std::thread(WriteQueued).detach();
    }
    g_queue.writes.push_back(std::move(write));
    ++g_queue.queued;
    g_queue.changed.notify_all();
}

void Write(std::FILE* file, std::string text) {
    Say([file, text = std::move(text)] {
        PutText(file, text);
        std::fflush(file);
    });
}

bool Idle() {
    std::lock_guard lock(g_queue.mutex);
    return g_queue.written == g_queue.queued;
}

bool Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_queue.mutex);
    // Fixed on entry, so lines queued during the wait do not prolong it.
    const unsigned long long target = g_queue.queued;
    return g_queue.changed.wait_for(lock, limit, [&] { return g_queue.written >= target; });
}

} // namespace PendingLines

} // namespace cli
