// Ctrl-C and SIGTERM during an upgrade run. Stopping half-way leaves the device half-written, so
// the first signal only warns; a second within 5 s stops anyway. The signals are blocked in every
// thread started after construction and taken by a thread of this object alone, which may do
// ordinary work (print, close the device) instead of what a signal handler is limited to.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class UpgradeInterrupt {
public:
    // warn(text) prints the warning; stop() ends the process and must not return.
    UpgradeInterrupt(std::function<void(const char*)> warn, std::function<void()> stop);
    ~UpgradeInterrupt(); // back to the signals' earlier handling
    UpgradeInterrupt(const UpgradeInterrupt&) = delete;
    UpgradeInterrupt& operator=(const UpgradeInterrupt&) = delete;

    static constexpr int CONFIRM_SECONDS = 5;

private:
    void Watch();

    std::function<void(const char*)> m_warn;
    std::function<void()> m_stop;
    std::atomic<bool> m_ending{false};
    std::thread m_watcher;
};
