// Win32 kernel services on Windows: the system's own, with one addition that the program's code
// sees as on Linux: every Sleep runs on the installed sleep clock (SleepClock.h), whose real form
// is the system's Sleep, so that tests can put in a virtual clock.
#pragma once

#include <windows.h>

#include "SleepClock.h"

inline void SleepOnInstalledClock(DWORD ms) {
    CurrentSleepClock().Pause(ms);
}

// The system's Sleep stays reachable as (Sleep)(ms) or ::Sleep inside the clock itself.
#define Sleep(ms) SleepOnInstalledClock(ms)
