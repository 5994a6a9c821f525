// ORVUSB_DEVICE: which device the pipe calls reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvusb {

inline constexpr std::uint16_t kDeviceVendor = 0xB464;

// "usb", "usb:VVVV:PPPP" or "usb:VVVV:PPPP:SERIAL" (four hexadecimal digits each).
struct UsbSelection {
    std::uint16_t vendor = kDeviceVendor;
    std::optional<std::uint16_t> product;
    std::optional<std::string> serial;

    std::string Describe() const; // "vendor 0xb464 product 0x0001 serial ABC"
    bool operator==(const UsbSelection&) const = default;
};

struct EmulatorSelection {
    bool operator==(const EmulatorSelection&) const = default;
};

struct DeviceSettingError {
    std::string message;
};

using DeviceSetting = std::variant<UsbSelection, EmulatorSelection, DeviceSettingError>;

// `value` is the variable's text, or nullopt when it is not set (which means "usb").
DeviceSetting ParseDeviceSetting(std::optional<std::string_view> value);

// ORVUSB_DEVICE of this process, parsed.
DeviceSetting ReadDeviceSetting();

} // namespace orvusb
