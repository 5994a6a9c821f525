// Signals during an upgrade run. Stopping half-way leaves the device half-written, so the first
// SIGINT or SIGTERM only warns; a second within 5 s stops anyway. SIGHUP means the user is gone
// (the terminal closed): the run goes on to its end, quietly. The signals come from the one
// watcher of keelflash-cli (SignalWatcher), whose thread may do ordinary work (print, shut the
// device library down) instead of what a signal handler is limited to.
#pragma once

#include <functional>

class UpgradeInterrupt {
public:
    struct Actions {
        std::function<void(const char*)> warn; // prints a warning line
        std::function<void()> stop;            // ends the run and says so; may end the process
        std::function<void()> hangUp;          // the user is gone: fall silent
    };
    // Takes the signals from the watcher until destroyed.
    explicit UpgradeInterrupt(Actions actions);
    ~UpgradeInterrupt(); // back to the watcher's default (end at the first signal)
    UpgradeInterrupt(const UpgradeInterrupt&) = delete;
    UpgradeInterrupt& operator=(const UpgradeInterrupt&) = delete;

    static constexpr int CONFIRM_SECONDS = 5;

private:
    void OnSignal(int signal);

    Actions m_actions;
    double m_firstAt = -1; // when the last unconfirmed SIGINT or SIGTERM came, in seconds
};
