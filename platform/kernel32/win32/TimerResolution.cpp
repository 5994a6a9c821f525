#include "kernel32/TimerResolution.h"

#include <windows.h>

#include <timeapi.h>

namespace {

// Windows 11 lets a process's timer resolution lapse while its windows are minimised or hidden,
// unless the process opts out of that throttling. SetProcessInformation is looked up, as
// Windows 7 has none (and Windows before 11 ignores the flag).
void HonourTimerResolutionWhenHidden(bool honour) {
    using SetInformation = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set = kernel == nullptr ? nullptr
                                       : reinterpret_cast<SetInformation>(reinterpret_cast<void*>(
                                             GetProcAddress(kernel, "SetProcessInformation")));
    if (set == nullptr) {
        return;
    }
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    // In the mask and off: never ignore the resolution asked for. Out of the mask: the system's
    // own choice again.
    state.ControlMask = honour ? PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION : 0;
    state.StateMask = 0;
    set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

} // namespace

// 1 ms, the finest that the multimedia timer offers; every timeBeginPeriod needs its end call.
FineTimerResolution::FineTimerResolution() : m_raised(timeBeginPeriod(1) == TIMERR_NOERROR) {
    HonourTimerResolutionWhenHidden(true);
}

FineTimerResolution::~FineTimerResolution() {
    HonourTimerResolutionWhenHidden(false);
    if (m_raised) {
        timeEndPeriod(1);
    }
}
