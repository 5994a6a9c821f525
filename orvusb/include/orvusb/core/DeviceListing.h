// The devices a setting names, each with the form that names it alone: what
// OrvUSBAdvExt_ListDevices reports.
#pragma once

#include "orvusb/backends/Backend.h"
#include "orvusb/backends/usb/OpenedDevice.h"
#include "orvusb/backends/usb/UsbBus.h"
#include "orvusb/core/DeviceSetting.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace orvusb {

struct NamedDevice {
    ListedDevice device; // for an emulated device: vendor and product only
    std::string setting;
    bool emulated = false;
};

// Opens the machine's bus, or null with the reason; called once, and only when a USB form needs
// it.
using BusOpener = std::function<std::unique_ptr<UsbBus>(std::string& whyNot)>;

// Every device the forms name, in the forms' order, each once; or why the bus cannot be listed.
// `held` is a device of this process's pipe calls on `heldBus` (reported usable as it is).
std::variant<std::vector<NamedDevice>, Readiness> NameDevices(const std::vector<DeviceForm>& forms,
                                                              const BusOpener& openBus,
                                                              UsbBus* heldBus,
                                                              const OpenedDevice* held);

// Whether an emulated device of this form could start, without starting it: its fault list and
// its flash file (a regular file of the flash's size, or none yet in an existing folder).
Readiness CheckEmulatedDevice(const EmulatorSelection& selection);

} // namespace orvusb
