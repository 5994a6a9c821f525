// How the four pipes sit on a device: the first interface whose first four endpoints are, in
// descriptor order, IN, OUT, IN, OUT, each bulk or interrupt. Pipe N is the Nth of them.
#pragma once

#include "orvusb/backends/usb/UsbBus.h"

#include <array>
#include <optional>

namespace orvusb {

struct PipeMap {
    std::uint8_t interface = 0;
    std::array<UsbEndpointInfo, 4> endpoints{};
};

std::optional<PipeMap> FindPipes(const UsbDeviceInfo& device);

} // namespace orvusb
