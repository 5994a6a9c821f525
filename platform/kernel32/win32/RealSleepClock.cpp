// The real clock on Windows: the system's own Sleep, topped up against the performance counter so
// that a pause is never shorter than asked (Sleep may end up to a tick early, and the tick is
// only as fine as the resolution in force; see TimerResolution.h).
#include "SleepClock.h"

#include <windows.h>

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

} // namespace

void RealSleepClock::Pause(DWORD ms) {
    if (ms == 0) {
        ::Sleep(0);
        return;
    }
    const LONGLONG deadline = Now() + static_cast<LONGLONG>(ms) * Frequency() / 1000;
    ::Sleep(ms);
    for (LONGLONG left = deadline - Now(); left > 0; left = deadline - Now()) {
        // Whole milliseconds still missing are slept; the last fraction is yielded away.
        const LONGLONG wholeMs = left * 1000 / Frequency();
        ::Sleep(static_cast<DWORD>(wholeMs));
    }
}
