// Ctrl-C and Ctrl-Break on Windows: the system runs the console's control handler on a thread of
// its own, which may print and stop as the POSIX form's watcher thread does.
#include "UpgradeInterrupt.h"

#include <atomic>
#include <windows.h>

namespace {

std::atomic<UpgradeInterrupt*> g_active{nullptr};
std::function<void(const char*)>* g_warn = nullptr;
std::function<void()>* g_stop = nullptr;
std::atomic<ULONGLONG> g_firstAt{0};

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE; // closing the console or logging off ends the process as usual
    }
    if (g_active.load() == nullptr) {
        return FALSE;
    }
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG firstAt = g_firstAt.load();
    if (firstAt != 0 && now - firstAt <= UpgradeInterrupt::CONFIRM_SECONDS * 1000ULL) {
        (*g_warn)("keelflash-cli: stopping; the device is half-written and needs a new upgrade");
        (*g_stop)();
        return TRUE;
    }
    g_firstAt = now;
    (*g_warn)("keelflash-cli: stopping now would leave the device half-written; press Ctrl-C "
              "again within 5 s to stop anyway");
    return TRUE;
}

} // namespace

UpgradeInterrupt::UpgradeInterrupt(std::function<void(const char*)> warn,
                                   std::function<void()> stop)
    : m_warn(std::move(warn)), m_stop(std::move(stop)) {
    g_warn = &m_warn;
    g_stop = &m_stop;
    g_firstAt = 0;
    g_active = this;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

UpgradeInterrupt::~UpgradeInterrupt() {
    SetConsoleCtrlHandler(OnControl, FALSE);
    g_active = nullptr;
}
