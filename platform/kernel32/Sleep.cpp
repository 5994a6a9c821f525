#include "kernel32/Kernel32.h"
#include "kernel32/SleepClock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/prctl.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// Waking from a timer costs some 30 to 300 us, depending on the machine and on how busy it is; a
// run of 11,000 pauses would lose more than a second to it. So the kernel is asked to wake the
// thread that much before the deadline, and what is left is waited out on the clock. Every
// wake-up costs a context switch, which is what many runs side by side on few cores take from
// each other, so a pause has one kernel sleep, aimed by how late this thread's earlier wake-ups
// from pauses of the same length came (a processor that idled 10 ms wakes more slowly than one
// that idled 1 ms). The estimate follows their median: half the pauses end a little late, half
// watch the clock a little. It stays within a bound, so that on a machine too busy to wake
// anyone in time the threads do not make it busier by watching the clock.
constexpr long long INITIAL_WAKE_COST_NS = 50 * 1000;
constexpr long long LONGEST_WAKE_COST_NS = 150 * 1000;
// How far one wake-up moves the estimate: it settles within some tens of pauses.
constexpr long long WAKE_COST_STEP_NS = 2 * 1000;
// Pauses of up to this many milliseconds have an estimate each; longer ones share the last.
constexpr size_t PAUSE_LENGTHS = 16;

long long& WakeCostNs(DWORD ms) {
    thread_local std::array<long long, PAUSE_LENGTHS> costs = [] {
        std::array<long long, PAUSE_LENGTHS> initial{};
        initial.fill(INITIAL_WAKE_COST_NS);
        return initial;
    }();
    return costs[std::min<size_t>(ms, PAUSE_LENGTHS) - 1];
}

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void RelaxWhileWatching() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

} // namespace

void RealSleepClock::Pause(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    LowerTimerSlackOnce();
    long long& wakeCost = WakeCostNs(ms);
    const long long deadline = MonotonicNs() + static_cast<long long>(ms) * 1000000LL;
    const long long aim = deadline - wakeCost;
    const timespec wake{static_cast<time_t>(aim / 1000000000LL),
                        static_cast<long>(aim % 1000000000LL)};
    // A signal handler interrupts the sleep; the absolute wake-up time makes the retry sleep
    // only what is left.
    int slept;
    while ((slept = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr)) == EINTR) {
    }
    long long now = MonotonicNs();
    if (slept == 0) {
        const long long late = now - aim;
        wakeCost = std::clamp(wakeCost + (late > wakeCost ? WAKE_COST_STEP_NS : -WAKE_COST_STEP_NS),
                              0LL, LONGEST_WAKE_COST_NS);
    }
    while (now < deadline) {
        RelaxWhileWatching();
        now = MonotonicNs();
    }
}

void Sleep(DWORD ms) {
    CurrentSleepClock().Pause(ms);
}
