#pragma once

#include "Clock.h"

#include <vector>

namespace orvusb::test {

// Records the waits instead of waiting.
class FakeClock final : public Clock {
public:
    void Sleep(unsigned milliseconds) override { sleeps.push_back(milliseconds); }
    std::vector<unsigned> sleeps;
};

} // namespace orvusb::test
