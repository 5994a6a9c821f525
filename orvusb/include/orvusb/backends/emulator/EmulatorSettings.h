// Starts the library's emulator from its settings.
#pragma once

#include "orvusb/backends/Backend.h"
#include "orvusb/backends/Clock.h"
#include "orvusb/backends/emulator/EmulatorBackend.h"
#include "orvusb/backends/emulator/EmulatorSetup.h"

#include <memory>

namespace orvusb {

// An EmulatorBackend, or a RefusingBackend naming the malformed setting. Failed saves of the
// flash file also go to `saveFailures` when given.
std::unique_ptr<Backend> StartEmulator(const EmulatorEnvironment& environment, Clock& clock,
                                       SaveFailureRecord* saveFailures = nullptr);

} // namespace orvusb
