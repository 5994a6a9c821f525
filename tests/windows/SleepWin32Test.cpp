// Sleep on Windows: the program's pauses run on the installed clock as on Linux; the real clock
// never pauses less than asked, with the run's finer timer resolution in force and without it
// (when the system's Sleep may wake up to a tick early).
#include "Kernel32.h"
#include "SleepClock.h"
#include "TimerResolution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

TEST(Sleep, RealClockNeverPausesLessThanAsked) {
    for (const bool fine : {true, false}) {
        std::optional<FineTimerResolution> resolution;
        if (fine) {
            resolution.emplace();
        }
        for (DWORD ms : {1u, 2u, 5u, 10u, 16u}) {
            for (int round = 0; round < 5; ++round) {
                const auto start = Clock::now();
                Sleep(ms);
                EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms))
                    << ms << " ms, " << (fine ? "1 ms timer" : "default timer");
            }
        }
    }
}

TEST(Sleep, AnInstalledClockTakesEveryPause) {
    VirtualSleepClock clock;
    {
        ScopedSleepClock installed(clock);
        Sleep(10);
        Sleep(1);
    }
    EXPECT_EQ(clock.Pauses(), (std::vector<DWORD>{10, 1}));
    const auto start = Clock::now();
    Sleep(1); // the real clock again
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1));
    EXPECT_EQ(clock.Pauses().size(), 2u);
}

} // namespace
