// Sleep: the real clock never pauses less than asked, even when signals keep interrupting it;
// an installed clock takes every pause instead, one by one.
#include "kernel32/Kernel32.h"
#include "kernel32/SleepClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/time.h>

namespace {

using Clock = std::chrono::steady_clock;

void Ignore(int) {}

TEST(Sleep, RealClockNeverPausesLessThanAskedEvenWhenInterrupted) {
    // A signal every 300 us interrupts each pause several times.
    struct sigaction action = {};
    action.sa_handler = Ignore; // no SA_RESTART: the sleep returns EINTR
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer = {{0, 300}, {0, 300}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    for (DWORD ms : {1u, 2u, 5u, 10u}) {
        auto start = Clock::now();
        Sleep(ms);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }

    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
}

TEST(Sleep, AnInstalledClockTakesEveryPauseUntilItIsRemoved) {
    VirtualSleepClock clock;
    {
        ScopedSleepClock installed(clock);
        EXPECT_EQ(&CurrentSleepClock(), &clock);
        for (DWORD ms : {10u, 1u, 1u, 0u, 10u}) {
            Sleep(ms);
        }
        for (int i = 0; i < 1000; ++i) {
            Sleep(10);
        }
    }
    EXPECT_NE(&CurrentSleepClock(), &clock);

    std::vector<DWORD> pauses = clock.Pauses();
    ASSERT_EQ(pauses.size(), 1005u);
    EXPECT_EQ(std::vector<DWORD>(pauses.begin(), pauses.begin() + 5),
              (std::vector<DWORD>{10, 1, 1, 0, 10}));
    EXPECT_EQ(clock.ElapsedMs(), 10022u);
}

} // namespace
