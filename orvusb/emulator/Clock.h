// Where the emulator's waits go. The real clock sleeps; tests put in one that only counts, so
// that a wait can be told from an immediate answer without timing anything.
#pragma once

namespace orvusb {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(unsigned milliseconds) = 0;
};

class RealClock final : public Clock {
public:
    void Sleep(unsigned milliseconds) override;
};

} // namespace orvusb
