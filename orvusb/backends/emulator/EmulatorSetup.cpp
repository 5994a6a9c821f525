#include "orvusb/backends/emulator/EmulatorSetup.h"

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

} // namespace

EmulatorEnvironment ReadEmulatorEnvironment() {
    return {Variable("ORVUSB_EMULATOR_FLASH"), Variable("ORVUSB_EMULATOR_FAULTS")};
}

std::variant<EmulatorSetup, std::string>
SetUpEmulatedDevice(const EmulatorEnvironment& environment) {
    FaultPlan plan;
    if (environment.faults) {
        auto parsed = ParseFaultList(*environment.faults);
        if (auto* error = std::get_if<FaultListError>(&parsed)) {
            return error->message;
        }
        plan = FaultPlan(std::get<std::vector<FaultEntry>>(std::move(parsed)));
    }
    EmulatorSetup setup{std::make_unique<EmulatedDevice>(std::move(plan)), std::nullopt};
    if (environment.flashPath) {
        if (environment.flashPath->empty()) {
            return std::string("ORVUSB_EMULATOR_FLASH is set but names no file");
        }
        auto opened = FlashFile::Open(std::string(*environment.flashPath));
        if (auto* refused = std::get_if<std::string>(&opened)) {
            return "ORVUSB_EMULATOR_FLASH: " + *refused;
        }
        setup.flashFile.emplace(std::get<FlashFile>(std::move(opened)));
        if (const auto failure = setup.flashFile->Load(setup.device->Model().Flash())) {
            return "ORVUSB_EMULATOR_FLASH: " + *failure;
        }
    }
    return setup;
}

} // namespace orvusb
