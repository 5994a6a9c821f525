// The devices a setting names, as the device library lists them, for the commands that take
// several devices.
#pragma once

#include "orvusb/OrvUSBDevAdvExt.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ListedDevices {
    std::vector<OrvUSBAdvExt_DeviceInfo> devices;
    std::string error; // why the bus could not be listed or the setting is malformed
};

// Every device `setting` names (nullopt: ORVUSB_DEVICE unset); asks again while the bus changes
// under the listing.
ListedDevices ListNamedDevices(const std::optional<std::string>& setting);

// The serial as shown: "-" when the device has none.
std::string SerialText(const OrvUSBAdvExt_DeviceInfo& device);

} // namespace cli
