// A real device on the USB bus. It is opened and claimed by the first call; a device that goes
// away is dropped, and a later call looks for that same device again (ReopenSameDevice): never
// for another one that happens to match the setting. While it is gone, the bus is looked at
// again at most every LOOK_AGAIN_MS; calls in between are refused at once for the same reason.
#pragma once

#include "Backend.h"
#include "Clock.h"
#include "DeviceSetting.h"
#include "OpenedDevice.h"
#include "UsbBus.h"

#include <memory>
#include <optional>

namespace orvusb {

class UsbBackend final : public Backend {
public:
    // Each look lists the bus afresh (libusb started again where it hears of no hotplug): spaced
    // out, so that a run whose device is gone does not keep the machine's USB busy.
    static constexpr std::uint64_t LOOK_AGAIN_MS = 100;

    UsbBackend(std::unique_ptr<UsbBus> bus, UsbSelection selection, Clock& clock);
    // On the real clock.
    UsbBackend(std::unique_ptr<UsbBus> bus, UsbSelection selection);

    unsigned Write(unsigned pipe, const std::uint8_t* data, unsigned length,
                   unsigned timeout) override;
    unsigned Read(unsigned pipe, std::uint8_t* data, unsigned length, unsigned timeout) override;
    Readiness Prepare() override;

    UsbBus& Bus() { return *bus_; }
    const UsbSelection& Selection() const { return selection_; }
    // The device held open now, if any.
    const OpenedDevice* Held() const { return device_.get(); }

private:
    Readiness Open();
    unsigned Transfer(unsigned pipe, std::uint8_t* data, unsigned length, unsigned timeout);

    std::unique_ptr<UsbBus> bus_;
    UsbSelection selection_;
    std::optional<DeviceIdentity> identity_; // of the first device opened, once there was one
    std::unique_ptr<OpenedDevice> device_;   // ends before the bus
    std::string reported_;                   // the last reason shown, so each is shown once
    Clock& clock_;
    std::optional<std::uint64_t> lastLook_; // when the gone device was last looked for
    Readiness lastRefusal_;                 // and why it was not taken then
};

} // namespace orvusb
