// Starts the library's emulator from its settings.
#pragma once

#include "Backend.h"
#include "Clock.h"
#include "EmulatorSetup.h"

#include <memory>

namespace orvusb {

// An EmulatorBackend, or a RefusingBackend naming the malformed setting.
std::unique_ptr<Backend> StartEmulator(const EmulatorEnvironment& environment, Clock& clock);

} // namespace orvusb
