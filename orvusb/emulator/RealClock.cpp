#include "Clock.h"

#include <chrono>
#include <thread>

namespace orvusb {

void RealClock::Sleep(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace orvusb
