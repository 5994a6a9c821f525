// The real clock on Windows: every pause on a waitable timer of its own (WaitableTimerPause.h).
#include "SleepClock.h"
#include "WaitableTimerPause.h"

void RealSleepClock::Pause(DWORD ms) {
    static WaitableTimerPause pause;
    pause.Pause(ms);
}
