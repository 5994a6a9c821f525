#include "kernel32/TimerResolution.h"

// Linux's clock_nanosleep already wakes within microseconds: nothing to raise.
FineTimerResolution::FineTimerResolution() = default;
FineTimerResolution::~FineTimerResolution() = default;
