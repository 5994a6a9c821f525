// The device model seen through a fault plan: what a transport hands over and asks for, one pipe
// event at a time. This is the whole device for a transport; it says what the host gets, and the
// transport decides how to make the host get it (a return count, a wait, a USB packet).
//
// A transport drives one exchange like this:
//   OnHeader(bytes written on the header pipe)   -> bytes the host may see as written
//   OnAckRead()                                  -> the acknowledgement answer
//   OnFrame(bytes written on the frame pipe)     -> bytes taken, and whether the upgrade finished
//   OnEchoRead()                                 -> the echo bytes to deliver
// in any order the host chooses; out-of-order events get what a device would give (nothing).
// Once Unplugged() is true the device is gone for good: every event answers nothing.
#pragma once

#include "orvusb/backends/emulator/DeviceModel.h"
#include "orvusb/backends/emulator/FaultPlan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvusb {

struct AckAnswer {
    enum class Kind {
        Byte,     // deliver `byte`
        Nothing,  // answer at once with no data (a zero-length packet on USB)
        Withheld, // do not answer at all: the host's read runs into its own timeout
    };
    Kind kind = Kind::Nothing;
    std::uint8_t byte = 0;
};

struct FrameOutcome {
    std::size_t taken = 0; // what the host may see as written
    bool finished = false; // the frame completed the upgrade: time to keep the flash
};

struct DeviceCounters {
    std::uint64_t headers = 0; // header writes, the exchanges of the process
    ModelCounters model;
    std::uint64_t faultsApplied = 0;
};

class EmulatedDevice {
public:
    explicit EmulatedDevice(FaultPlan plan = {});

    std::size_t OnHeader(std::span<const std::uint8_t> bytes);
    AckAnswer OnAckRead();
    FrameOutcome OnFrame(std::span<const std::uint8_t> bytes);
    // The bytes to deliver; empty when the device has nothing to send. Valid until the next event.
    std::span<const std::uint8_t> OnEchoRead();

    bool Unplugged() const { return m_unplugged; }
    DeviceModel& Model() { return m_model; }
    const DeviceModel& Model() const { return m_model; }
    DeviceCounters Counters() const;

private:
    std::optional<FaultKind> Decided(std::optional<FaultKind> fault);

    DeviceModel m_model;
    FaultPlan m_plan;
    std::uint64_t m_exchanges = 0;
    std::uint64_t m_faultsApplied = 0;
    bool m_unplugged = false;
    std::optional<FaultKind> m_ackFault;
    std::optional<FaultKind> m_echoFault;
    std::array<std::uint8_t, MAX_FRAME_LENGTH> m_echo{};
};

} // namespace orvusb
