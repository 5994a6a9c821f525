// Sleep on Windows: the program's pauses run on the installed clock as on Linux; the real clock
// never pauses less than asked, with the run's finer timer resolution in force and without it
// (when the system's Sleep may wake up to a tick early), on a high-resolution timer, on an
// ordinary one where the system refuses that, and on Sleep where it has no timer to give.
#include "kernel32/Kernel32.h"
#include "kernel32/SleepClock.h"
#include "kernel32/TimerResolution.h"
#include "kernel32/win32/WaitableTimerPause.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

// What the pause asked the system for, and the system as each case has it. Wine takes the
// high-resolution flag or not depending on its version: the first case hands the system a plain
// timer for it, so that the case runs the same everywhere.
std::vector<DWORD> g_flagsAsked;
enum class TimerSystem { TakesTheFlag, RefusesTheFlag, HasNoTimers };
TimerSystem g_system = TimerSystem::TakesTheFlag;

HANDLE WINAPI ScriptedCreate(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags,
                             DWORD access) {
    g_flagsAsked.push_back(flags);
    const bool highResolution = (flags & WAITABLE_TIMER_HIGH_RESOLUTION_FLAG) != 0;
    if (g_system == TimerSystem::HasNoTimers ||
        (g_system == TimerSystem::RefusesTheFlag && highResolution)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateWaitableTimerExW(security, name, flags & ~WAITABLE_TIMER_HIGH_RESOLUTION_FLAG,
                                  access);
}

TEST(Sleep, PausesWaitOnTheBestTimerTheSystemGivesAndNeverLessThanAsked) {
    const struct {
        TimerSystem system;
        PauseWait wait;
        std::vector<DWORD> flagsOfTwoPauses; // a refused flag is not asked for again
    } cases[] = {
        {TimerSystem::TakesTheFlag,
         PauseWait::HighResolutionTimer,
         {WAITABLE_TIMER_HIGH_RESOLUTION_FLAG, WAITABLE_TIMER_HIGH_RESOLUTION_FLAG}},
        {TimerSystem::RefusesTheFlag,
         PauseWait::OrdinaryTimer,
         {WAITABLE_TIMER_HIGH_RESOLUTION_FLAG, 0, 0}},
        {TimerSystem::HasNoTimers, PauseWait::Sleep, {WAITABLE_TIMER_HIGH_RESOLUTION_FLAG, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(static_cast<int>(c.system)));
        g_system = c.system;
        g_flagsAsked.clear();
        WaitableTimerPause pause(ScriptedCreate);
        pause.Pause(1);
        pause.Pause(1);
        EXPECT_EQ(g_flagsAsked, c.flagsOfTwoPauses);
        EXPECT_EQ(pause.LastWait(), c.wait);
        for (DWORD ms : {1u, 2u, 5u, 10u, 16u}) {
            for (int round = 0; round < 5; ++round) {
                const auto start = Clock::now();
                pause.Pause(ms);
                EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
            }
        }
    }
}

TEST(Sleep, TheRealTimerIsHighResolutionWhereTheSystemHasIt) {
    WaitableTimerPause pause;
    pause.Pause(1);
    // Under Wine either may be right; the test says which one ran.
    std::printf("the real clock waits on %s\n",
                pause.LastWait() == PauseWait::HighResolutionTimer ? "a high-resolution timer"
                : pause.LastWait() == PauseWait::OrdinaryTimer     ? "an ordinary timer"
                                                                   : "Sleep");
    EXPECT_NE(pause.LastWait(), PauseWait::Sleep);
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
