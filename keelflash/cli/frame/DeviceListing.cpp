/*
 * Fetches the devices a setting names into a vector that grows until the library's count fits, and
 * words a missing serial for display.
 */
#include "cli/frame/DeviceListing.h"

namespace cli {

ListedDevices ListNamedDevices(const std::optional<std::string>& setting) {
    ListedDevices listed;
    char reason[ORVUSB_EXT_REASON_SIZE] = "";
    listed.devices.resize(4);
    for (;;) {
        const int count = OrvUSBAdvExt_ListDevicesFor(
            setting ? setting->c_str() : nullptr, listed.devices.data(),
            static_cast<unsigned>(listed.devices.size()), reason, sizeof reason);
        // Entries are dropped on failure, so the result holds devices or an error, not both.
        if (count < 0) {
            listed.devices.clear();
            listed.error = reason[0] != '\0' ? reason : "the device library gave no reason";
            return listed;
        }
        if (static_cast<size_t>(count) <= listed.devices.size()) {
            listed.devices.resize(static_cast<size_t>(count));
            return listed;
        }
        // The count can exceed the room given: with room for 4 and 6 devices found, the vector
        // grows to 6 and the library is asked afresh.
        listed.devices.resize(static_cast<size_t>(count));
    }
}

std::string SerialText(const OrvUSBAdvExt_DeviceInfo& device) {
    return device.serial[0] != '\0' ? device.serial : "-";
}

} // namespace cli
