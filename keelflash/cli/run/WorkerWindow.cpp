#include "cli/run/WorkerWindow.h"

#include "kernel32/Kernel32.h"
#include "link/UpgradeWorker.h"

namespace cli {

fileio::Expected<void> WorkerWindow::Start() {
    m_thread = CreateThread(nullptr, 0, UpgradeWorker, Handle(), 0, nullptr);
    if (m_thread == nullptr) {
        return fileio::Error{"cannot start the upgrade thread (error " +
                             std::to_string(GetLastError()) + ")"};
    }
    return {};
}

void WorkerWindow::PumpUntilDone() {
    PumpUntil([&] { return m_done; });
}

LRESULT WorkerWindow::WindowProc(UINT message, WPARAM, LPARAM) {
    if (message == WM_UPGRADE_STEP) {
        if (m_steps < BLOCKS_PER_RUN) {
            ++m_steps;
        }
        if (m_step) {
            m_step(m_steps);
        }
    } else if (message == WM_UPGRADE_DONE) {
        CloseHandle(m_thread);
        m_thread = nullptr;
        m_done = true;
    }
    return 0;
}

} // namespace cli
