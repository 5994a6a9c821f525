// A message target for threads that have no window of their own or no GUI event loop (the command
// line, tests): the messages sent to it from other threads wait until the owner thread pumps.
#pragma once

#include "user32/User32.h"

#include <functional>

#ifdef _WIN32

class QueuedMessageTarget : public MessageTarget {
public:
    // Handles messages until done() is true (checked after every batch and before the first
    // wait). Owner thread only, and not from inside a handler.
    void PumpUntil(const std::function<bool()>& done);
};

#else

#include <condition_variable>
#include <mutex>
#include <vector>

class QueuedMessageTarget : public MessageTarget {
public:
    QueuedMessageTarget();

    // Waits for messages and runs them until done() is true (checked after every batch and
    // before the first wait). Owner thread only, and not from inside a handler.
    void PumpUntil(const std::function<bool()>& done);

protected:
    void PostToOwner(std::function<void()> call) override;

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    // Every sender waits for its message, so only a few are ever pending; two reserved vectors
    // swapped on each pump keep the steady state free of allocation.
    std::vector<std::function<void()>> m_queue;
    std::vector<std::function<void()>> m_running;
};

#endif
