// The system timer's resolution for the length of an upgrade run. Windows' Sleep rounds every
// pause up to the timer tick (about 15.6 ms unless a program asks for less), which would stretch
// a run's 3767 pauses of 10 ms to a minute; Linux timers are fine-grained already.
#pragma once

class FineTimerResolution {
public:
    FineTimerResolution();
    ~FineTimerResolution();
    FineTimerResolution(const FineTimerResolution&) = delete;
    FineTimerResolution& operator=(const FineTimerResolution&) = delete;

private:
    bool m_raised = false;
};
