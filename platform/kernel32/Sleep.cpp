#include "kernel32/Kernel32.h"
#include "kernel32/SleepClock.h"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/prctl.h>

namespace {

// The kernel may let a timer fire up to the thread's slack late (50 us by default); with
// thousands of pauses in a run, that adds up. Slack is per thread, so each sleeper lowers its own.
void LowerTimerSlackOnce() {
    thread_local bool lowered = false;
    if (!lowered) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        lowered = true;
    }
}

// Waking from a timer costs some 50 to 150 us on a busy machine, whatever the slack; a run of
// 11,000 pauses would lose more than a second to it. So the kernel sleeps until shortly before the
// deadline and the last stretch is waited out in shorter sleeps, each aimed a typical wake-up
// cost before what is left, until so little is left that only the clock itself is watched
// (yielding the processor). Watching the clock for the whole margin would cost a run a twentieth
// of a core, and several runs side by side on few cores would take it from each other.
constexpr long SPIN_MARGIN_NS = 250 * 1000;
constexpr long WAKE_COST_NS = 50 * 1000;
constexpr long WATCH_NS = 60 * 1000;

long long NanosecondsUntil(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
           (deadline.tv_nsec - now.tv_nsec);
}

timespec Before(timespec t, long ns) {
    t.tv_nsec -= ns;
    while (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000L;
        t.tv_sec -= 1;
    }
    return t;
}

} // namespace

void RealSleepClock::Pause(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    LowerTimerSlackOnce();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // A signal handler interrupts the sleep; the absolute wake-up time makes the retry sleep
    // only what is left.
    const timespec wake = Before(deadline, SPIN_MARGIN_NS);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    for (long long left = NanosecondsUntil(deadline); left > 0; left = NanosecondsUntil(deadline)) {
        if (left > WATCH_NS) {
            const timespec nap{0, static_cast<long>(left - WAKE_COST_NS)};
            nanosleep(&nap, nullptr);
        } else {
            sched_yield();
        }
    }
}

void Sleep(DWORD ms) {
    CurrentSleepClock().Pause(ms);
}
