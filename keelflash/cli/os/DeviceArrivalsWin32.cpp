#include "DeviceArrivals.h"

std::unique_ptr<DeviceArrivals> ListenForDevices(std::string& whyNot) {
    whyNot = "this build has no hotplug events yet";
    return nullptr;
}
