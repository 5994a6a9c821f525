/*
 * Returns the first interface whose first four endpoints are bulk or interrupt and run in, out,
 * in, out, with those endpoints in pipe order.
 */
#include "orvusb/backends/usb/PipeMap.h"

namespace orvusb {

std::optional<PipeMap> FindPipes(const UsbDeviceInfo& device) {
    static constexpr std::array<bool, 4> PIPE_IS_IN{true, false, true, false};
    for (const UsbInterfaceInfo& interface : device.interfaces) {
        // More than four endpoints are fine; the rest are ignored.
        if (interface.endpoints.size() < 4) {
            continue;
        }
        PipeMap map{interface.number, {}};
        bool fits = true;
        for (std::size_t pipe = 0; pipe < 4 && fits; ++pipe) {
            const UsbEndpointInfo& endpoint = interface.endpoints[pipe];
            fits = endpoint.IsIn() == PIPE_IS_IN[pipe] && endpoint.IsBulkOrInterrupt();
            map.endpoints[pipe] = endpoint;
        }
        if (fits) {
            return map;
        }
    }
    return std::nullopt;
}

} // namespace orvusb
