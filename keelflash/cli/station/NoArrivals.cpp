// A build without libudev: the station has no hotplug events to wait on.
#include "DeviceArrivals.h"

std::unique_ptr<DeviceArrivals> ListenForDevices(std::string& whyNot) {
    whyNot = "this build has no hotplug events (built without libudev)";
    return nullptr;
}
