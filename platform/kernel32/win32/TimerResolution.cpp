#include "TimerResolution.h"

#include <windows.h>

#include <timeapi.h>

// 1 ms, the finest that the multimedia timer offers; every timeBeginPeriod needs its end call.
FineTimerResolution::FineTimerResolution() : m_raised(timeBeginPeriod(1) == TIMERR_NOERROR) {}

FineTimerResolution::~FineTimerResolution() {
    if (m_raised) {
        timeEndPeriod(1);
    }
}
