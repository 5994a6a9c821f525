#include "DeviceSetting.h"

#include <cstdio>
#include <cstdlib>

namespace orvusb {
namespace {

std::optional<std::uint16_t> ParseHexQuad(std::string_view text) {
    if (text.size() != 4) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<std::uint16_t>(value);
}

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

} // namespace

std::string UsbSelection::Describe() const {
    std::string text = "vendor " + Hex4(vendor);
    if (product) {
        text += " product " + Hex4(*product);
    }
    if (serial) {
        text += " serial " + *serial;
    }
    return text;
}

DeviceSetting ParseDeviceSetting(std::optional<std::string_view> value) {
    if (!value || *value == "usb") {
        return UsbSelection{};
    }
    if (*value == "emulator") {
        return EmulatorSelection{};
    }
    const DeviceSettingError malformed{
        "ORVUSB_DEVICE=\"" + std::string(*value) +
        "\" is not one of usb, usb:VVVV:PPPP, usb:VVVV:PPPP:SERIAL (hexadecimal vendor and "
        "product) or emulator"};
    if (!value->starts_with("usb:")) {
        return malformed;
    }
    const std::string_view rest = value->substr(4);
    // VVVV:PPPP, then optionally :SERIAL, which is taken as it stands (it may contain colons).
    if (rest.size() < 9 || rest[4] != ':') {
        return malformed;
    }
    const auto vendor = ParseHexQuad(rest.substr(0, 4));
    const auto product = ParseHexQuad(rest.substr(5, 4));
    if (!vendor || !product) {
        return malformed;
    }
    UsbSelection selection{*vendor, *product, std::nullopt};
    if (rest.size() > 9) {
        if (rest[9] != ':' || rest.size() == 10) {
            return malformed;
        }
        selection.serial = std::string(rest.substr(10));
    }
    return selection;
}

DeviceSetting ReadDeviceSetting() {
    const char* value = std::getenv("ORVUSB_DEVICE");
    return ParseDeviceSetting(value ? std::optional<std::string_view>(value) : std::nullopt);
}

} // namespace orvusb
