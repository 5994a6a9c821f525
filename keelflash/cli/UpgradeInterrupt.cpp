#include "UpgradeInterrupt.h"

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

UpgradeInterrupt::UpgradeInterrupt(std::function<void(const char*)> warn,
                                   std::function<void()> stop)
    : m_warn(std::move(warn)), m_stop(std::move(stop)) {
    const sigset_t set = StopSignals();
    // Blocked here, in the thread that starts the worker, so that every later thread inherits it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_watcher = std::thread([this] { Watch(); });
}

UpgradeInterrupt::~UpgradeInterrupt() {
    m_ending = true;
    m_watcher.join();
    // A signal that came after the last wait is dropped, not delivered late: the run is over.
    const sigset_t set = StopSignals();
    timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void UpgradeInterrupt::Watch() {
    const sigset_t set = StopSignals();
    const timespec poll{0, 100 * 1000 * 1000};
    double firstAt = -1;
    while (!m_ending) {
        const int signal = sigtimedwait(&set, nullptr, &poll);
        if (signal <= 0)
            continue;
        const double now = MonotonicSeconds();
        if (firstAt >= 0 && now - firstAt <= CONFIRM_SECONDS) {
            m_warn("keelflash-cli: stopping; the device is half-written and needs a new upgrade");
            m_stop();
            return;
        }
        firstAt = now;
        m_warn("keelflash-cli: stopping now would leave the device half-written; press Ctrl-C "
               "again within 5 s to stop anyway");
    }
}
