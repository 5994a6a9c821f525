// An emulated device made from the emulator's settings, for any transport: the library's own
// emulator and the USB gadget program read the same variables the same way.
//   ORVUSB_EMULATOR_FLASH=FILE    the flash is kept in FILE (read now when it exists)
//   ORVUSB_EMULATOR_FAULTS=LIST   the fault list
#pragma once

#include "orvusb/backends/emulator/EmulatedDevice.h"
#include "orvusb/backends/emulator/FlashFile.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvusb {

struct EmulatorEnvironment {
    std::optional<std::string_view> flashPath; // ORVUSB_EMULATOR_FLASH, when set
    std::optional<std::string_view> faults;    // ORVUSB_EMULATOR_FAULTS, when set
};

// The variables of this process (the strings live as long as the environment is not changed).
EmulatorEnvironment ReadEmulatorEnvironment();

struct EmulatorSetup {
    std::unique_ptr<EmulatedDevice> device;
    // When set: already loaded into the device's flash; the transport saves the flash into it
    // after every frame that completed the upgrade and when it ends.
    std::optional<FlashFile> flashFile;
};

// The device, or one line saying which setting is malformed and why.
std::variant<EmulatorSetup, std::string>
SetUpEmulatedDevice(const EmulatorEnvironment& environment);

} // namespace orvusb
