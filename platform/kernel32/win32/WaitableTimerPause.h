// The real clock's pauses on Windows. Windows 11 stops honouring a process's timeBeginPeriod
// while its windows are minimised or hidden, and Sleep then rounds every pause up to the 15.6 ms
// tick; a high-resolution waitable timer (Windows 10 1803 and later) keeps its precision
// whatever the timer resolution. Where the system refuses that kind of timer, an ordinary one
// (as fine as the resolution in force) stands in, and where no timer can be made, Sleep. Every
// way, the pause is topped up against the performance counter: it is never shorter than asked.
#pragma once

#include <windows.h>

#include <atomic>

enum class PauseWait { HighResolutionTimer, OrdinaryTimer, Sleep };

class WaitableTimerPause {
public:
    using CreateTimer = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);

    // `create` is CreateWaitableTimerExW but for tests.
    explicit WaitableTimerPause(CreateTimer create = ::CreateWaitableTimerExW);

    // Returns after at least `ms` milliseconds (Sleep(0)'s yield for 0); thread-safe.
    void Pause(DWORD ms);
    // How the latest pause waited.
    PauseWait LastWait() const { return m_lastWait.load(); }

private:
    HANDLE CreateTimerHandle(PauseWait& wait);

    CreateTimer m_create;
    std::atomic<bool> m_highResolutionRefused{false};
    std::atomic<PauseWait> m_lastWait{PauseWait::Sleep};
};

// CreateWaitableTimerExW's flag for it, which older headers lack.
constexpr DWORD WAITABLE_TIMER_HIGH_RESOLUTION_FLAG = 0x00000002;
