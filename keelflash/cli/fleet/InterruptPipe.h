// SIGINT, SIGTERM and SIGHUP for a supervisor's event loop: keelflash-cli's one signal watcher
// hands each signal over as one byte on a pipe that the loop polls, so that the loop decides
// (warn, stop every run) between its other events.
#pragma once

namespace cli {

class InterruptPipe {
public:
    InterruptPipe();  // takes the signals from the watcher
    ~InterruptPipe(); // gives them back
    InterruptPipe(const InterruptPipe&) = delete;
    InterruptPipe& operator=(const InterruptPipe&) = delete;

    int Fd() const { return m_read; }
    // The next signal taken, or 0 when none is waiting.
    int Take();

private:
    int m_read = -1, m_write = -1;
};

} // namespace cli
