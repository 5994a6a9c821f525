// One message of the kernel's uevent socket ("ACTION@DEVPATH", then NUL-separated KEY=VALUE
// fields) read as an event of a device of the family, or nothing for every other message.
#pragma once

#include "cli/station/DeviceArrivals.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// serialOf reads the serial of the device at DEVPATH (empty when it has none); only an arrival
// asks for it, since a device that went away has no attributes left to read.
std::optional<DeviceEvent>
FamilyEventOfUevent(std::string_view message,
                    const std::function<std::string(const std::string&)>& serialOf);

} // namespace cli
