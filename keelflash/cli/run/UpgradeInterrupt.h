// Signals during an upgrade run. Stopping half-way leaves the device half-written, so the first
// SIGINT or SIGTERM only warns; a second within 5 s (ConfirmWindow) stops anyway. SIGHUP means
// the user is gone (the terminal closed): the run goes on to its end, quietly. Windows' end of
// the session (the console closed, a logoff, a shutdown) leaves the process seconds to live: it
// stops the run at once, as a confirmed Ctrl-C does, before the watcher's handler returns. The
// signals come from the one watcher of keelflash-cli (SignalWatcher), whose thread may do
// ordinary work (shut the device library down) instead of what a signal handler is limited to,
// but never waits on output: its warning goes out through PendingLines.
#pragma once

#include "cli/run/ConfirmWindow.h"

#include <functional>
#include <string>

namespace cli {

class UpgradeInterrupt {
public:
    struct Actions {
        std::function<void(const std::string&)>
            warn;                     // prints a warning line (PendingLines' thread)
        std::function<void()> stop;   // ends the run; may end the process
        std::function<void()> hangUp; // the user is gone: fall silent, at once
    };
    // Takes the signals from the watcher until destroyed.
    explicit UpgradeInterrupt(Actions actions);
    ~UpgradeInterrupt(); // back to the watcher's default (end at the first signal)
    UpgradeInterrupt(const UpgradeInterrupt&) = delete;
    UpgradeInterrupt& operator=(const UpgradeInterrupt&) = delete;

    static constexpr const char* WARNING =
        "keelflash-cli: stopping now would leave the device half-written; press Ctrl-C again "
        "within 5 s to stop anyway";

private:
    void OnSignal(int signal);

    Actions m_actions;
    ConfirmWindow m_confirm;
};

} // namespace cli
