// The clocks that Sleep can run on, the same on every platform; RealSleepClock::Pause is each
// platform's own (Sleep.cpp here, win32/RealSleepClock.cpp on Windows).
#include "kernel32/SleepClock.h"

#include <atomic>
#include <numeric>

namespace {

RealSleepClock g_realClock;
std::atomic<SleepClock*> g_clock{nullptr};

} // namespace

void VirtualSleepClock::Pause(DWORD ms) {
    std::lock_guard lock(m_mutex);
    m_pauses.push_back(ms);
}

std::vector<DWORD> VirtualSleepClock::Pauses() const {
    std::lock_guard lock(m_mutex);
    return m_pauses;
}

uint64_t VirtualSleepClock::ElapsedMs() const {
    std::lock_guard lock(m_mutex);
    return std::accumulate(m_pauses.begin(), m_pauses.end(), uint64_t{0});
}

SleepClock& CurrentSleepClock() {
    SleepClock* clock = g_clock.load();
    return clock != nullptr ? *clock : g_realClock;
}

SleepClock* InstallSleepClock(SleepClock* clock) {
    return g_clock.exchange(clock);
}
