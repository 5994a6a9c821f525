// The window of a command-line run: the window program's upgrade worker runs on the thread that
// made this window, so that its messages reach the window as calls from the owner thread. The
// window program needs a thread of its own for the worker to keep its dialog alive; the command
// line has nothing else to do meanwhile, and handing every block's message to another thread and
// back would cost each block two more wake-ups, which many device processes sharing a few cores
// pay for in each other's pace.
#pragma once

#include "user32/QueuedMessageTarget.h"

#include <atomic>
#include <functional>

namespace cli {

class WorkerWindow : public QueuedMessageTarget {
public:
    // `step` sees the blocks dealt with so far, on the worker's thread, after each block.
    explicit WorkerWindow(std::function<void(unsigned steps)> step) : m_step(std::move(step)) {}

    // Runs the worker on the calling thread, which must be the one that made the window, until
    // its done message.
    void RunWorker();
    // May be read on any thread.
    unsigned Steps() const { return m_steps; }

    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override;

private:
    std::function<void(unsigned)> m_step;
    std::atomic<unsigned> m_steps{0};
};

} // namespace cli
