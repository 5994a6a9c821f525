// The real clock on Windows: every pause on a waitable timer of its own (WaitableTimerPause.h).
#include "kernel32/SleepClock.h"
#include "kernel32/win32/WaitableTimerPause.h"

void RealSleepClock::Pause(DWORD ms) {
    static WaitableTimerPause pause;
    pause.Pause(ms);
}
