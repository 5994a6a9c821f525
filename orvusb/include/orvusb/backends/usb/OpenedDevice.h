// Finding the one device the setting means, and holding it open with its interface claimed.
#pragma once

#include "orvusb/backends/Backend.h"
#include "orvusb/backends/usb/PipeMap.h"
#include "orvusb/backends/usb/UsbBus.h"
#include "orvusb/backends/usb/UsbSelection.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvusb {

// The claim on one interface, released when this ends (before the handle closes).
class ClaimedInterface {
public:
    ClaimedInterface(UsbDeviceHandle& handle, std::uint8_t interface)
        : m_handle(&handle), m_interface(interface) {}
    ClaimedInterface(ClaimedInterface&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr)), m_interface(other.m_interface) {}
    ClaimedInterface& operator=(ClaimedInterface&&) = delete;
    ClaimedInterface(const ClaimedInterface&) = delete;
    ~ClaimedInterface() {
        if (m_handle != nullptr) {
            m_handle->Release(m_interface);
        }
    }

private:
    UsbDeviceHandle* m_handle;
    std::uint8_t m_interface;
};

struct OpenedDevice {
    UsbDeviceInfo info;
    PipeMap pipes;
    std::string serial;
    std::unique_ptr<UsbDeviceHandle> handle;
    ClaimedInterface claim; // declared after the handle, so it is released first

    std::string Describe() const;
};

// "USB device 0xb464:0x0001 on bus 1 address 4", with the serial when known.
std::string DescribeDevice(const UsbDeviceInfo& device, const std::string& serial = {});

// The line shown when a device may not be opened on Linux: names the udev rule and how to install
// it. Every bus but WinUSB's tells it (UsbBus::PermissionHint).
std::string UdevPermissionHint(const std::string& what);

// The devices of the selection's vendor and product that have the four pipes (serial not yet
// looked at: that needs opening them).
std::vector<UsbDeviceInfo> PipeDevices(const std::vector<UsbDeviceInfo>& devices,
                                       const UsbSelection& selection);

// Opens and claims the one device the selection means, or says why not.
std::variant<std::unique_ptr<OpenedDevice>, Readiness>
OpenSelectedDevice(UsbBus& bus, const UsbSelection& selection);

// What tells the device a process opened from any other within one run: its vendor, product,
// serial number (where it has one) and where it is plugged in. A family may give every unit one
// serial, so the serial alone does not tell.
struct DeviceIdentity {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string serial; // empty: the device has none
    std::uint8_t bus = 0;
    std::string portPath;

    static DeviceIdentity Of(const OpenedDevice& device);
    std::string Describe() const; // "serial ABC" or "on port 1-4.2"
};

// Opens and claims the device of `identity` again, among those the selection matches: the one on
// the same bus and port path with the same vendor, product and serial. Only that device is
// opened; the serials of the others come from SerialWithoutOpening, so that one with the same
// serial on another port is refused with a line that says to plug it back where it was. Any other
// device is refused with a reason that says so.
std::variant<std::unique_ptr<OpenedDevice>, Readiness>
ReopenSameDevice(UsbBus& bus, const UsbSelection& selection, const DeviceIdentity& identity);

// One matching device as a listing shows it.
struct ListedDevice {
    UsbDeviceInfo info;
    std::string serial;
    Readiness readiness;
};

// Every device the selection matches, each tried (opened, claimed, released) to find out whether
// it can be used; `held` is a device this process already holds, reported usable as it is.
std::variant<std::vector<ListedDevice>, Readiness>
ListSelectedDevices(UsbBus& bus, const UsbSelection& selection, const OpenedDevice* held);

} // namespace orvusb
