// The emulator's waits on Windows: the system's Sleep, topped up against the performance counter,
// since Sleep may end up to one timer tick early.
#include "orvusb/backends/Clock.h"

#include <windows.h>

namespace orvusb {

void RealClock::Sleep(unsigned milliseconds) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const LONGLONG deadline = now.QuadPart + milliseconds * frequency.QuadPart / 1000;
    ::Sleep(milliseconds);
    for (QueryPerformanceCounter(&now); now.QuadPart < deadline; QueryPerformanceCounter(&now)) {
        ::Sleep(static_cast<DWORD>((deadline - now.QuadPart) * 1000 / frequency.QuadPart));
    }
}

std::uint64_t RealClock::Now() {
    return GetTickCount64();
}

} // namespace orvusb
