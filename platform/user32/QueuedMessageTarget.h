// A message target for threads that have no GUI event loop (the command line, tests): messages
// sent from other threads wait in a queue until the owner thread pumps.
#pragma once

#include "User32.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class QueuedMessageTarget : public MessageTarget {
public:
    // Runs every message that is waiting; returns how many ran. Owner thread only.
    int PumpMessages();
    // Waits for messages and runs them until done() is true (checked after every message and
    // before the first wait). Owner thread only.
    void PumpUntil(const std::function<bool()>& done);

protected:
    void PostToOwner(std::function<void()> call) override;

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::function<void()>> m_queue;
};
