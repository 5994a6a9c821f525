// The size of the terminal a supervisor draws its progress on, and when it changes: SIGWINCH's
// handler only writes a byte to a pipe (a write is async-signal-safe, and the handler may run on
// any thread, as SIGWINCH is not one the signal watcher takes), and the supervisor's loop polls
// the pipe with its other events and reads the size anew (TIOCGWINSZ). (Windows: the console's
// size, read once; os/WindowChangesWin32.cpp.)
#pragma once

namespace cli {

struct TerminalSize {
    unsigned columns = 0, rows = 0; // 0: not known
};

class WindowChanges {
public:
    WindowChanges();  // takes SIGWINCH
    ~WindowChanges(); // gives it back
    WindowChanges(const WindowChanges&) = delete;
    WindowChanges& operator=(const WindowChanges&) = delete;

    // -1 when no pipe could be made: the size is then read once only.
    int Fd() const { return m_read; }
    // Takes what the handler wrote: whether the size may have changed since.
    bool Take();

private:
    int m_read = -1;
};

// The size of the terminal on `fd`; 0 for what it does not tell (not a terminal, a pseudo-
// terminal whose size was never set).
TerminalSize SizeOfTerminal(int fd);

} // namespace cli
