// The USB bus of a build made without libusb.
#include "orvusb/backends/usb/UsbBus.h"

namespace orvusb {

std::unique_ptr<UsbBus> OpenSystemUsbBus(std::string& whyNot) {
    whyNot = "this OrvUSBDevAdv was built without USB support (libusb-1.0 was not found)";
    return nullptr;
}

} // namespace orvusb
