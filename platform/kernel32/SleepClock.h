// Where Sleep takes its time from. The program runs on the real clock; tests install a clock of
// their own (for example VirtualSleepClock) so that runs made of thousands of pauses take no time
// and their pauses can be checked one by one.
#pragma once

#include "wintypes/WinTypes.h"

#include <cstdint>
#include <mutex>
#include <vector>

class SleepClock {
public:
    virtual ~SleepClock() = default;
    // Called by Sleep on the sleeping thread; returns when the pause is over.
    virtual void Pause(DWORD ms) = 0;
};

// Waits on CLOCK_MONOTONIC for an absolute deadline, so that a pause is never shorter than asked,
// however often it is interrupted; the kernel sleeps through most of it and the last fraction of
// a millisecond is waited out on the clock, so that it ends close to the deadline. Every Pause is
// one pause of its own.
class RealSleepClock : public SleepClock {
public:
    void Pause(DWORD ms) override;
};

// Advances at once and remembers every pause, in order; thread-safe.
class VirtualSleepClock : public SleepClock {
public:
    void Pause(DWORD ms) override;

    std::vector<DWORD> Pauses() const;
    uint64_t ElapsedMs() const;

private:
    mutable std::mutex m_mutex;
    std::vector<DWORD> m_pauses;
};

// The clock Sleep uses now; the real one unless a test installed another.
SleepClock& CurrentSleepClock();

// Installs clock (null: back to the real one) for every thread and returns the previous one.
// The clock must outlive every Sleep that may still use it.
SleepClock* InstallSleepClock(SleepClock* clock);

// Installs a clock for the lifetime of a scope.
class ScopedSleepClock {
public:
    explicit ScopedSleepClock(SleepClock& clock) : m_previous(InstallSleepClock(&clock)) {}
    ~ScopedSleepClock() { InstallSleepClock(m_previous); }
    ScopedSleepClock(const ScopedSleepClock&) = delete;
    ScopedSleepClock& operator=(const ScopedSleepClock&) = delete;

private:
    SleepClock* m_previous;
};
