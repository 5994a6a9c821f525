#include "orvusb/backends/emulator/EmulatorSettings.h"

#include "orvusb/backends/RefusingBackend.h"
#include "orvusb/backends/emulator/EmulatorBackend.h"

namespace orvusb {

std::unique_ptr<Backend> StartEmulator(const EmulatorEnvironment& environment, Clock& clock,
                                       SaveFailureRecord* saveFailures) {
    auto made = SetUpEmulatedDevice(environment);
    if (auto* malformed = std::get_if<std::string>(&made)) {
        return std::make_unique<RefusingBackend>(
            Readiness{ORVUSB_EXT_BAD_EMULATOR_SETTING, std::move(*malformed)});
    }
    auto& setup = std::get<EmulatorSetup>(made);
    return std::make_unique<EmulatorBackend>(std::move(setup.device), std::move(setup.flashFile),
                                             clock, saveFailures);
}

} // namespace orvusb
