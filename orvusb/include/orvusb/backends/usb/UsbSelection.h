// Which USB device the USB backend opens: the one of these IDs and serial, or the one at this
// port. How a setting names it is the device setting's business (orvusb/core/DeviceSetting.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvusb {

inline constexpr std::uint16_t DEVICE_VENDOR = 0xB464;

struct UsbSelection {
    UsbSelection() = default;
    UsbSelection(std::uint16_t vendorId, std::optional<std::uint16_t> productId = std::nullopt,
                 std::optional<std::string> serialNumber = std::nullopt)
        : vendor(vendorId), product(productId), serial(std::move(serialNumber)) {}
    static UsbSelection AtPort(std::string portPath) {
        UsbSelection selection;
        selection.port = std::move(portPath);
        return selection;
    }

    std::uint16_t vendor = DEVICE_VENDOR;
    std::optional<std::uint16_t> product;
    std::optional<std::string> serial;
    std::optional<std::string> port; // "1-4.2"; only with no IDs or serial given

    std::string Describe() const; // "vendor 0xb464 product 0x0001 serial ABC", "port 1-4.2"
    bool operator==(const UsbSelection&) const = default;
};

} // namespace orvusb
