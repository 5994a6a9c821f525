#pragma once

#include "orvusb/backends/Clock.h"

#include <vector>

namespace orvusb::test {

// Records the waits instead of waiting; its time moves only by those waits and by Advance.
class FakeClock final : public Clock {
public:
    void Sleep(unsigned milliseconds) override {
        sleeps.push_back(milliseconds);
        now += milliseconds;
    }
    std::uint64_t Now() override { return now; }
    void Advance(std::uint64_t milliseconds) { now += milliseconds; }
    std::vector<unsigned> sleeps;
    std::uint64_t now = 1000;
};

} // namespace orvusb::test
