#include "kernel32/win32/WaitableTimerPause.h"

namespace {

LONGLONG Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

LONGLONG Frequency() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    return frequency;
}

// Waits `ticks` of the performance counter, rounded up to the timer's 100 ns units.
void WaitOn(HANDLE timer, LONGLONG ticks) {
    LARGE_INTEGER due;
    due.QuadPart = -((ticks * 10'000'000 + Frequency() - 1) / Frequency()); // negative: relative
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer, INFINITE);
    } else {
        ::Sleep(static_cast<DWORD>(ticks * 1000 / Frequency()));
    }
}

} // namespace

WaitableTimerPause::WaitableTimerPause(CreateTimer create) : m_create(create) {}

HANDLE WaitableTimerPause::CreateTimerHandle(PauseWait& wait) {
    constexpr DWORD ACCESS = TIMER_MODIFY_STATE | SYNCHRONIZE;
    if (!m_highResolutionRefused.load()) {
        if (HANDLE timer =
                m_create(nullptr, nullptr, WAITABLE_TIMER_HIGH_RESOLUTION_FLAG, ACCESS)) {
            wait = PauseWait::HighResolutionTimer;
            return timer;
        }
        // Older systems refuse the flag (ERROR_INVALID_PARAMETER); they will not change their
        // mind within this run.
        m_highResolutionRefused.store(true);
    }
    if (HANDLE timer = m_create(nullptr, nullptr, 0, ACCESS)) {
        wait = PauseWait::OrdinaryTimer;
        return timer;
    }
    wait = PauseWait::Sleep;
    return nullptr;
}

void WaitableTimerPause::Pause(DWORD ms) {
    if (ms == 0) {
        ::Sleep(0);
        return;
    }
    const LONGLONG deadline = Now() + static_cast<LONGLONG>(ms) * Frequency() / 1000;
    // A timer of the pause's own: creating one costs microseconds, and no thread shares it.
    PauseWait wait = PauseWait::Sleep;
    const HANDLE timer = CreateTimerHandle(wait);
    m_lastWait.store(wait);
    for (LONGLONG left = deadline - Now(); left > 0; left = deadline - Now()) {
        if (timer != nullptr) {
            WaitOn(timer, left);
        } else {
            // Whole milliseconds still missing are slept; the last fraction is yielded away.
            ::Sleep(static_cast<DWORD>(left * 1000 / Frequency()));
        }
    }
    if (timer != nullptr) {
        CloseHandle(timer);
    }
}
