// SIGINT, SIGTERM and SIGHUP for a supervisor's event loop: a thread takes them (they are blocked
// in every thread) and writes each signal's number as one byte to a pipe that the loop polls.
#pragma once

#include <atomic>
#include <thread>

class InterruptPipe {
public:
    InterruptPipe();
    ~InterruptPipe();
    InterruptPipe(const InterruptPipe&) = delete;
    InterruptPipe& operator=(const InterruptPipe&) = delete;

    int Fd() const { return m_read; }
    // The next signal taken, or 0 when none is waiting.
    int Take();

    // Blocks the three signals in the calling thread (and the threads it starts from then on).
    static void Block();

    static constexpr int CONFIRM_SECONDS = 5;

private:
    void Watch();

    int m_read = -1, m_write = -1;
    std::atomic<bool> m_ending{false};
    std::thread m_watcher;
};
