/*
 * Starts the upgrade worker with this window's handle and counts its step messages, up to
 * BLOCKS_PER_RUN, for the callback.
 */
#include "cli/run/WorkerWindow.h"

#include "link/UpgradeWorker.h"

namespace cli {

void WorkerWindow::RunWorker() {
    UpgradeWorker(Handle());
}

LRESULT WorkerWindow::WindowProc(UINT message, WPARAM, LPARAM) {
    if (message == WM_UPGRADE_STEP) {
        if (m_steps < BLOCKS_PER_RUN) {
            ++m_steps;
        }
        if (m_step) {
            m_step(m_steps);
        }
    }
    return 0;
}

} // namespace cli
