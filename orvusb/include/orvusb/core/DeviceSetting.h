// ORVUSB_DEVICE: which device the pipe calls reach, and the device forms that name devices.
//   usb                    the one device of vendor 0xB464 with the four pipes
//   usb:VVVV:PPPP          the one device with these IDs
//   usb:VVVV:PPPP:SERIAL   the device with these IDs and serial number (the serial runs to the
//                          end and may hold colons)
//   usb@PORT               the device at this bus and port path, as the kernel names it ("1-4.2")
//   emulator               the emulator of ORVUSB_EMULATOR_FLASH and ORVUSB_EMULATOR_FAULTS
//   emulator:FILE          an emulated device keeping its flash in FILE, without faults
//   emulator+FAULTS:FILE   the same with its own fault list (ORVUSB_EMULATOR_FAULTS's syntax,
//                          which never holds a colon); FILE runs to the end
// A setting may be a list of forms separated by ';' (so no form in a list holds one); the
// library serves one device per process, so a list is for tools that run one process each.
#pragma once

#include "orvusb/backends/usb/UsbSelection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvusb {

inline constexpr char DEVICE_LIST_SEPARATOR = ';';

struct EmulatorSelection {
    // Unset: the emulator of ORVUSB_EMULATOR_FLASH and ORVUSB_EMULATOR_FAULTS. Set: a device of
    // its own, the environment's emulator settings not applied.
    std::optional<std::string> flash;
    std::string faults;

    bool operator==(const EmulatorSelection&) const = default;
};

struct DeviceSettingError {
    std::string message;
};

using DeviceForm = std::variant<UsbSelection, EmulatorSelection>;
using DeviceSetting = std::variant<UsbSelection, EmulatorSelection, DeviceSettingError>;
using DeviceList = std::variant<std::vector<DeviceForm>, DeviceSettingError>;

// One device form; `value` is the variable's text, or nullopt when it is not set (which means
// "usb"). A list of several forms is refused: the pipe calls reach one device.
DeviceSetting ParseDeviceSetting(std::optional<std::string_view> value);

// A setting that may name several devices: its forms in order.
DeviceList ParseDeviceList(std::optional<std::string_view> value);

// The text of a form, as ParseDeviceSetting reads it back.
std::string FormatDeviceForm(const DeviceForm& form);

// The form that names one USB device alone: its IDs and serial where the serial is its own
// (`serialShared` false, a serial that can stand in a list), otherwise its port.
std::string UsbDeviceFormOf(std::uint16_t vendor, std::uint16_t product, const std::string& serial,
                            const std::string& port, bool serialShared);

// ORVUSB_DEVICE of this process, parsed.
DeviceSetting ReadDeviceSetting();

} // namespace orvusb
