// Hotplug events through libudev's monitor.
#include "cli/station/DeviceArrivals.h"

#include <cstring>
#include <libudev.h>
#include <unistd.h>

namespace cli {

namespace {

// Lower case, four digits and no prefix, as sysfs writes idVendor, because both uses compare it as
// text.
constexpr const char* FAMILY_VENDOR = "b464";

// Owns one reference each to the context and the monitor, taken over from ListenForDevices and
// given back in the destructor, the monitor first because it was made from the context.
class UdevArrivals final : public DeviceArrivals {
public:
    UdevArrivals(udev* context, udev_monitor* monitor, bool fromDaemon)
        : m_udev(context), m_monitor(monitor), m_fromDaemon(fromDaemon) {}
    ~UdevArrivals() override {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    UdevArrivals(const UdevArrivals&) = delete;
    UdevArrivals& operator=(const UdevArrivals&) = delete;

    const char* Source() const override {
        return m_fromDaemon ? "udev's events" : "the kernel's uevents (no udev daemon runs)";
    }
    int Fd() const override { return udev_monitor_get_fd(m_monitor); }

    std::optional<DeviceEvent> Receive() override {
        // Events that are not the family's are skipped here, so nullopt means that the monitor had
        // no device to give, and a caller can read on until it comes.
        for (;;) {
            udev_device* device = udev_monitor_receive_device(m_monitor);
            if (device == nullptr) {
                return std::nullopt;
            }
            // The event holds its own copies of the texts, since the strings libudev returns
            // belong to the device and go with its last reference.
            std::optional<DeviceEvent> event = EventOf(device);
            udev_device_unref(device);
            if (event) {
                return event;
            }
        }
    }

private:
    static std::optional<DeviceEvent> EventOf(udev_device* device) {
        const char* action = udev_device_get_action(device);
        const char* type = udev_device_get_devtype(device);
        if (action == nullptr || type == nullptr || std::strcmp(type, "usb_device") != 0) {
            return std::nullopt;
        }
        DeviceEvent event;
        event.port = udev_device_get_sysname(device);
        if (std::strcmp(action, "remove") == 0) {
            // Its attributes are gone with it; the product code in the event tells the vendor.
            const char* product = udev_device_get_property_value(device, "PRODUCT");
            // The slash is tested apart so that the vendor must end there: "b464/1/100" passes.
            // Four equal characters mean that index 4 is at worst the closing NUL.
            if (product == nullptr || std::strncmp(product, FAMILY_VENDOR, 4) != 0 ||
                product[4] != '/') {
                return std::nullopt;
            }
            return event;
        }
        // An "add" or "change" ends here, so plugging in a device gives one arrival, at its
        // "bind".
        if (std::strcmp(action, "bind") != 0) {
            return std::nullopt;
        }
        const char* vendor = udev_device_get_sysattr_value(device, "idVendor");
        if (vendor == nullptr || std::strcmp(vendor, FAMILY_VENDOR) != 0) {
            return std::nullopt;
        }
        const char* serial = udev_device_get_sysattr_value(device, "serial");
        event.arrived = true;
        // A device without a serial has no such attribute, and a std::string must not be made from
        // null.
        event.serial = serial != nullptr ? serial : "";
        return event;
    }

    udev* m_udev;
    udev_monitor* m_monitor;
    bool m_fromDaemon;
};

} // namespace

fileio::Expected<std::unique_ptr<DeviceArrivals>> ListenForDevices() {
    udev* context = udev_new();
    if (context == nullptr) {
        return fileio::Error{"cannot start libudev"};
    }
    // A running udev daemon keeps its control socket here; its events come once the device has
    // its permissions. Without one, only the kernel's own events arrive.
    const bool daemon = ::access("/run/udev/control", F_OK) == 0;
    // The name chooses the netlink group: "udev" delivers events after the daemon has handled
    // them, "kernel" as they are sent.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, daemon ? "udev" : "kernel");
    // The order matters: the null test guards the two calls after it, and the filter is set before
    // receiving starts, so that events of other subsystems do not wake the station.
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor != nullptr) {
            udev_monitor_unref(monitor);
        }
        udev_unref(context);
        return fileio::Error{"cannot listen for USB hotplug events"};
    }
    return std::unique_ptr<DeviceArrivals>(
        std::make_unique<UdevArrivals>(context, monitor, daemon));
}

} // namespace cli
