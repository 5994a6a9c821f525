// The few USB operations the library needs, as an interface: the real one sits on libusb, tests
// put in a fake. Nothing above this seam includes libusb.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvusb {

enum class UsbError {
    None,
    NoDevice, // the device has gone away
    Access,   // no permission
    Busy,     // another program (or kernel driver) holds the interface
    Timeout,
    Pipe,     // the endpoint stalled
    Overflow, // the device sent more than asked for
    NotFound,
    Io,
    Other,
};

std::string_view UsbErrorText(UsbError error);

struct UsbEndpointInfo {
    std::uint8_t address = 0;    // bit 7 set: IN (device to host)
    std::uint8_t attributes = 0; // bits 1..0: 0 control, 1 isochronous, 2 bulk, 3 interrupt

    bool IsIn() const { return (address & 0x80) != 0; }
    bool IsBulkOrInterrupt() const { return (attributes & 0x03) >= 2; }
    bool IsInterrupt() const { return (attributes & 0x03) == 3; }
};

// The first alternate setting of one interface, endpoints in descriptor order.
struct UsbInterfaceInfo {
    std::uint8_t number = 0;
    std::vector<UsbEndpointInfo> endpoints;
};

struct UsbDeviceInfo {
    std::size_t key = 0; // the bus's own reference to the device, valid until the next List
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    // Bus and hub ports as the kernel names the device ("1-4.2"): unlike the address, it stays
    // the same when the device is plugged into the same port again.
    std::string portPath;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t serialIndex = 0;             // 0: no serial number string
    std::vector<UsbInterfaceInfo> interfaces; // of the active configuration
};

class UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default; // closes the device

    virtual UsbError ReadSerial(std::uint8_t index, std::string& serial) = 0;
    // Claims the interface, detaching a kernel driver bound to it (and attaching it again on
    // release).
    virtual UsbError Claim(std::uint8_t interface) = 0;
    virtual void Release(std::uint8_t interface) = 0;
    virtual UsbError ClearHalt(std::uint8_t endpoint) = 0;
    // One bulk or interrupt transfer, as the endpoint declares; `transferred` is the real count
    // also when the result is an error (a timeout after part of the data).
    virtual UsbError Transfer(const UsbEndpointInfo& endpoint, std::uint8_t* data, int length,
                              unsigned timeout, int& transferred) = 0;
};

class UsbBus {
public:
    virtual ~UsbBus() = default;

    // The devices present now; devices whose configuration cannot be read are left out.
    virtual UsbError List(std::vector<UsbDeviceInfo>& devices) = 0;
    virtual UsbError Open(const UsbDeviceInfo& device,
                          std::unique_ptr<UsbDeviceHandle>& handle) = 0;
    // The device's serial number as the system already knows it, without opening the device (and
    // so without a request to a device that another process may be writing). NotFound where the
    // system does not tell it; an empty serial for a device without one.
    virtual UsbError SerialWithoutOpening(const UsbDeviceInfo& device, std::string& serial) {
        (void)device;
        serial.clear();
        return UsbError::NotFound;
    }
    // The line shown when `what` (a device) may not be opened (UsbError::Access): what it takes
    // on this bus's system. By default the udev rule's (libusb on Linux).
    virtual std::string PermissionHint(const std::string& what) const;
    // Forgets what is known of the bus, so that the next List looks at it afresh. Where no udev
    // daemon runs, libusb hears of no device plugged in after it started and keeps listing one
    // that went away. Only while no handle of this bus is open.
    virtual void Refresh() {}
};

// The machine's USB bus, or null with the reason (libusb failed to start, or this build has no
// USB support).
std::unique_ptr<UsbBus> OpenSystemUsbBus(std::string& whyNot);

} // namespace orvusb
