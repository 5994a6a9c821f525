// The device setting of the commands that talk to a device: --device wins over ORVUSB_DEVICE,
// and the device library's reasons become one line each.
#pragma once

#include <optional>
#include <string>

namespace cli {

// Hands `device` to the device library, over ORVUSB_DEVICE, when it is not empty.
void ApplyDeviceOption(const std::string& device);

// The setting the device library goes by: the --device applied, else ORVUSB_DEVICE (nullopt when
// neither is set).
std::optional<std::string> DeviceSetting();

// A short phrase for a status of the library's probe, for when it gave no reason of its own.
const char* DeviceStatusPhrase(int status);

} // namespace cli
