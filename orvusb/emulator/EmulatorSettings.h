// Starts the library's emulator from ORVUSB_EMULATOR_FLASH and ORVUSB_EMULATOR_FAULTS.
#pragma once

#include "Backend.h"
#include "Clock.h"

#include <memory>
#include <optional>
#include <string_view>

namespace orvusb {

struct EmulatorEnvironment {
    std::optional<std::string_view> flashPath; // ORVUSB_EMULATOR_FLASH, when set
    std::optional<std::string_view> faults;    // ORVUSB_EMULATOR_FAULTS, when set
};

EmulatorEnvironment ReadEmulatorEnvironment();

// An EmulatorBackend, or a RefusingBackend naming the malformed setting.
std::unique_ptr<Backend> StartEmulator(const EmulatorEnvironment& environment, Clock& clock);

} // namespace orvusb
