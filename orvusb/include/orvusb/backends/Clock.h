// Where the library's waits go, and its time: the emulator's waits, and how long the USB backend
// lets pass before it looks for a device that went away again. The real clock sleeps and reads a
// steady clock; tests put in one that only counts, so that a wait can be told from an immediate
// answer without timing anything.
#pragma once

#include <cstdint>

namespace orvusb {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(unsigned milliseconds) = 0;
    // Milliseconds from some fixed point, never going back.
    virtual std::uint64_t Now() = 0;
};

class RealClock final : public Clock {
public:
    void Sleep(unsigned milliseconds) override;
    std::uint64_t Now() override;
};

} // namespace orvusb
