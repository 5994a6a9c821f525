#include "UpgradeInterrupt.h"

#include "SignalWatcher.h"

#include <csignal>
#include <ctime>

namespace {

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

UpgradeInterrupt::UpgradeInterrupt(Actions actions) : m_actions(std::move(actions)) {
    SignalWatcher::SetHandler([this](int signal) { OnSignal(signal); });
}

UpgradeInterrupt::~UpgradeInterrupt() {
    SignalWatcher::SetHandler({});
}

void UpgradeInterrupt::OnSignal(int signal) {
    if (signal == SIGHUP) {
        m_actions.hangUp();
        return;
    }
    const double now = MonotonicSeconds();
    if (m_firstAt >= 0 && now - m_firstAt <= CONFIRM_SECONDS) {
        m_actions.stop();
        m_firstAt = -1;
        return;
    }
    m_firstAt = now;
    m_actions.warn("keelflash-cli: stopping now would leave the device half-written; press Ctrl-C "
                   "again within 5 s to stop anyway");
}
