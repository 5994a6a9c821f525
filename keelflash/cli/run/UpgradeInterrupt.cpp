/*
 * Routes the watcher's signals to the actions: a session end stops at once, SIGHUP calls hangUp,
 * and any other signal needs confirming.
 */
#include "cli/run/UpgradeInterrupt.h"

#include "cli/os/SignalWatcher.h"
#include "cli/run/PendingLines.h"

#include <csignal>

namespace cli {

UpgradeInterrupt::UpgradeInterrupt(Actions actions) : m_actions(std::move(actions)) {
    SignalWatcher::SetHandler([this](int signal) { OnSignal(signal); });
}

UpgradeInterrupt::~UpgradeInterrupt() {
    SignalWatcher::SetHandler({});
}

void UpgradeInterrupt::OnSignal(int signal) {
    if (signal == SignalWatcher::SESSION_END) {
        m_actions.stop(); // nothing to confirm: the system ends the process in seconds
        return;
    }
    if (signal == SIGHUP) {
        m_actions.hangUp();
        return;
    }
    if (m_confirm.Confirms()) {
        m_actions.stop();
        return;
    }
    // The closure holds its own copy of warn, since it may run after this object is gone.
    PendingLines::Say([warn = m_actions.warn] { warn(WARNING); });
}

} // namespace cli
