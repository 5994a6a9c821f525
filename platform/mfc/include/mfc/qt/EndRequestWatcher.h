// Requests from outside the program to end it: the termination signals and the session manager's
// quit (logout). Each is put to the main window as WM_QUERYENDSESSION, as Windows asks a program
// before the session ends; a window that refuses (an upgrade in progress) keeps the program
// running. A second SIGTERM or SIGINT within CONFIRM_SECONDS of a refused one ends it anyway,
// after WM_ENDSESSION has let the window say on standard error what it leaves behind.
#pragma once

#include "user32/User32.h"

#include <functional>
#include <memory>

// Blocks SIGTERM, SIGHUP and SIGINT in the calling thread and ignores SIGPIPE (a refusal line
// written to a closed pipe must not end the program). Called first thing in main, so that every
// thread started later inherits the mask and only the watcher takes the signals. A thread that
// was started before main (by a preloaded library, an accessibility bridge) keeps them
// unblocked: a handler installed here hands what reaches it to the watcher instead of letting
// the signal end the program at once.
void BlockEndSignals();

class EndRequestWatcher {
public:
    // mainWindow names the window to ask; while it gives null, every request ends the program.
    // Needs the application object; lives on its thread.
    explicit EndRequestWatcher(std::function<HWND()> mainWindow);
    ~EndRequestWatcher();
    EndRequestWatcher(const EndRequestWatcher&) = delete;
    EndRequestWatcher& operator=(const EndRequestWatcher&) = delete;

    // 0, or 128 + the number of the signal that ended the program.
    int ExitStatus() const;

    static constexpr int CONFIRM_SECONDS = 5;

private:
    class Watch;
    std::unique_ptr<Watch> m_watch;
};
