// The window of a command-line run: the window program's upgrade worker posts its messages here,
// and the main thread pumps them as the upgrade window does, closing the thread handle on the
// done message.
#pragma once

#include "fileio/Error.h"
#include "user32/QueuedMessageTarget.h"

#include <atomic>
#include <functional>
#include <string>

namespace cli {

class WorkerWindow : public QueuedMessageTarget {
public:
    // `step` sees the blocks dealt with so far, on the main thread, after each block.
    explicit WorkerWindow(std::function<void(unsigned steps)> step) : m_step(std::move(step)) {}

    // Starts the worker on this window, or fails with an error line.
    fileio::Expected<void> Start();
    // Pumps the worker's messages until its done message.
    void PumpUntilDone();
    // May be read on any thread.
    unsigned Steps() const { return m_steps; }

    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override;

private:
    std::function<void(unsigned)> m_step;
    std::atomic<unsigned> m_steps{0};
    HANDLE m_thread = nullptr;
    bool m_done = false;
};

} // namespace cli
