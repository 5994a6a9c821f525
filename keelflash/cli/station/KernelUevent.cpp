// The uevent's own fields say all but the serial: PRODUCT is "vendor/product/bcdDevice" in
// hexadecimal without leading zeros, which for the family's vendor is always "b464/".
#include "cli/station/KernelUevent.h"

namespace cli {

namespace {

constexpr std::string_view FAMILY_PRODUCT_PREFIX = "b464/";

std::optional<std::string_view> FieldOf(std::string_view message, std::string_view key) {
    std::size_t at = message.find('\0');
    while (at != std::string_view::npos && at + 1 < message.size()) {
        const std::size_t start = at + 1;
        const std::size_t end = message.find('\0', start);
        const std::string_view field = message.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (field.size() > key.size() && field.substr(0, key.size()) == key &&
            field[key.size()] == '=') {
            return field.substr(key.size() + 1);
        }
        at = end;
    }
    return std::nullopt;
}

} // namespace

std::optional<DeviceEvent>
FamilyEventOfUevent(std::string_view message,
                    const std::function<std::string(const std::string&)>& serialOf) {
    // The header line tells a kernel message from anything else sent to the group.
    const std::size_t header = message.find('\0');
    if (header == std::string_view::npos ||
        message.substr(0, header).find('@') == std::string_view::npos) {
        return std::nullopt;
    }
    const auto action = FieldOf(message, "ACTION");
    const auto devpath = FieldOf(message, "DEVPATH");
    const auto subsystem = FieldOf(message, "SUBSYSTEM");
    const auto type = FieldOf(message, "DEVTYPE");
    const auto product = FieldOf(message, "PRODUCT");
    if (!action || !devpath || !subsystem || !type || !product || *subsystem != "usb" ||
        *type != "usb_device" ||
        product->substr(0, FAMILY_PRODUCT_PREFIX.size()) != FAMILY_PRODUCT_PREFIX) {
        return std::nullopt;
    }
    const std::size_t slash = devpath->rfind('/');
    const std::string_view port =
        slash == std::string_view::npos ? *devpath : devpath->substr(slash + 1);
    // Device names never hold '.' or '/' on their own; an empty or such name is no USB port.
    if (port.empty() || port == "." || port == "..") {
        return std::nullopt;
    }
    DeviceEvent event;
    event.port = std::string(port);
    if (*action == "remove") {
        return event;
    }
    if (*action != "bind") {
        return std::nullopt;
    }
    event.arrived = true;
    event.serial = serialOf(std::string(*devpath));
    return event;
}

} // namespace cli
