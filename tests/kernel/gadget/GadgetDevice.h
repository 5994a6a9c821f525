// Puts the library's device model (EmulatedDevice with its fault plan, the same code the emulator
// runs) behind the gadget's four endpoints, and turns each fault into what a USB device can do:
//   nohdr      the header endpoint is stalled, so the host's header write fails (only for
//              exchanges known before the header arrives; see PredictHeaderFault)
//   noack      a zero-length packet on the acknowledgement endpoint
//   refuse     the acknowledgement byte 0x00
//   timeout    no answer at all: the host's read runs into its own timeout
//   unplug     the gadget unbinds from its controller: the device is gone for the host
//   shortframe the device takes one byte less than the frame (the host's last packet overflows
//              the request, so the host sees one byte less written)
//   shortecho, badsum, mismatch: the echo bytes the model gives
#pragma once

#include "ConfigfsGadget.h"
#include "FunctionFsPipes.h"

#include "orvusb/backends/emulator/EmulatedDevice.h"
#include "orvusb/backends/emulator/FaultPlan.h"
#include "orvusb/backends/emulator/FlashFile.h"

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace gadget {

class GadgetDevice {
public:
    // `trace`: print a line with the time for every header received.
    GadgetDevice(std::vector<orvusb::FaultEntry> faults, std::optional<orvusb::FlashFile> flash,
                 ConfigfsGadget& usb, FunctionFsPipes& pipes, bool trace = false);

    // Serves exchanges until `stop`; returns when stopped. Survives unplugging and re-plugging.
    void Serve(const std::atomic<bool>& stop);
    // Reads the flash file when there is one; an error line when it exists but is unusable.
    std::optional<std::string> LoadFlash();
    // Keeps the flash in its file (after a finishing frame and at exit). Returns false on failure
    // (the line is on standard error).
    bool KeepFlash();

private:
    // One exchange, from the header to the echo; returns false when the device went away.
    bool Exchange();
    std::optional<orvusb::FaultKind> PredictHeaderFault() const;
    std::optional<orvusb::FaultKind> PredictFrameFault(const std::uint8_t* firstBytes,
                                                       std::size_t count) const;
    void FeedHeader(std::span<const std::uint8_t> bytes);
    orvusb::FrameOutcome FeedFrame(std::span<const std::uint8_t> bytes);

    orvusb::EmulatedDevice m_device;
    // The device's plan is its own; this copy, fed the same events, lets the gadget see what
    // the next header will meet before it arrives, which a USB device must know to stall it.
    orvusb::FaultPlan m_shadow;
    std::uint64_t m_exchanges = 0;
    std::optional<orvusb::FlashFile> m_flash;
    ConfigfsGadget& m_usb;
    FunctionFsPipes& m_pipes;
    bool m_trace;
    std::array<std::uint8_t, orvusb::MAX_FRAME_LENGTH + 512> m_buffer{};
};

} // namespace gadget
