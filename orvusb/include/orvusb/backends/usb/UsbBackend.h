// A real device on the USB bus. It is opened and claimed by the first call; a device that goes
// away is dropped, and a later call looks for that same device again (ReopenSameDevice): never
// for another one that happens to match the setting. While it is gone, the bus is looked at
// again at most every LOOK_AGAIN_MS; calls in between are refused at once for the same reason.
#pragma once

#include "orvusb/backends/Backend.h"
#include "orvusb/backends/Clock.h"
#include "orvusb/backends/usb/OpenedDevice.h"
#include "orvusb/backends/usb/UsbBus.h"
#include "orvusb/backends/usb/UsbSelection.h"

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

    UsbBus& Bus() { return *m_bus; }
    const UsbSelection& Selection() const { return m_selection; }
    // The device held open now, if any.
    const OpenedDevice* Held() const { return m_device.get(); }

private:
    Readiness Open();
    unsigned Transfer(unsigned pipe, std::uint8_t* data, unsigned length, unsigned timeout);

    std::unique_ptr<UsbBus> m_bus;
    UsbSelection m_selection;
    std::optional<DeviceIdentity> m_identity; // of the first device opened, once there was one
    std::unique_ptr<OpenedDevice> m_device;   // ends before the bus
    std::string m_reported;                   // the last reason shown, so each is shown once
    Clock& m_clock;
    std::optional<std::uint64_t> m_lastLook; // when the gone device was last looked for
    Readiness m_lastRefusal;                 // and why it was not taken then
};

} // namespace orvusb
