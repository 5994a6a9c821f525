// The USB bus on Windows: the devices bound to the WinUSB driver, reached through WinUsbSystem.
#pragma once

#include "orvusb/backends/usb/UsbBus.h"
#include "orvusb/backends/winusb/WinUsbSystem.h"

namespace orvusb {

std::unique_ptr<UsbBus> MakeWinUsbBus(std::unique_ptr<WinUsbSystem> system);

// "vid_b464&pid_0001" in a device interface path, in any case; false when it names neither.
bool ParseDevicePathIds(const std::string& path, std::uint16_t& vendor, std::uint16_t& product);

} // namespace orvusb
