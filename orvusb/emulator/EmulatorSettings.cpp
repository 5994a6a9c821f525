#include "EmulatorSettings.h"

#include "EmulatorBackend.h"
#include "RefusingBackend.h"

#include <cstdlib>

namespace orvusb {
namespace {

std::optional<std::string_view> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value);
}

std::unique_ptr<Backend> Malformed(std::string reason) {
    return std::make_unique<RefusingBackend>(
        Readiness{ORVUSB_EXT_BAD_EMULATOR_SETTING, std::move(reason)});
}

} // namespace

EmulatorEnvironment ReadEmulatorEnvironment() {
    return {Variable("ORVUSB_EMULATOR_FLASH"), Variable("ORVUSB_EMULATOR_FAULTS")};
}

std::unique_ptr<Backend> StartEmulator(const EmulatorEnvironment& environment, Clock& clock) {
    FaultPlan plan;
    if (environment.faults) {
        auto parsed = ParseFaultList(*environment.faults);
        if (auto* error = std::get_if<FaultListError>(&parsed)) {
            return Malformed(error->message);
        }
        plan = FaultPlan(std::get<std::vector<FaultEntry>>(std::move(parsed)));
    }
    auto device = std::make_unique<EmulatedDevice>(std::move(plan));
    std::optional<FlashFile> flashFile;
    if (environment.flashPath) {
        if (environment.flashPath->empty()) {
            return Malformed("ORVUSB_EMULATOR_FLASH is set but names no file");
        }
        flashFile.emplace(std::string(*environment.flashPath));
        if (const auto failure = flashFile->Load(device->Model().Flash())) {
            return Malformed("ORVUSB_EMULATOR_FLASH: " + *failure);
        }
    }
    return std::make_unique<EmulatorBackend>(std::move(device), std::move(flashFile), clock);
}

} // namespace orvusb
