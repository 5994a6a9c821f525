// Windows: an upgrade of several devices at once and the station run one process per device
// through POSIX process groups, pipes and hotplug events, which this build does not have yet.
// They say so instead; one device at a time works as everywhere.
#include "Command.h"
#include "CommandPackage.h"
#include "FleetUpgrade.h"
#include "SupervisedUpgrade.h"

namespace {

constexpr const char* NOT_HERE =
    "several devices at once and the station are not available in the Windows build yet; "
    "upgrade one device at a time";

class StationCommand final : public Command {
public:
    const char* Name() const override { return "station"; }
    const char* Help() const override {
        return "Wait for devices to be plugged in and upgrade each as it appears (not in the "
               "Windows build yet)";
    }
    void AddOptions(CLI::App& command) override {
        command.add_option("PACKAGE", m_path, "Package file");
        command.add_option("--record", m_record, "Append one JSON line per device run to FILE");
    }
    ExitCode Run() override {
        PrintCommandError(NOT_HERE);
        return ExitCode::UsageError;
    }

private:
    std::string m_path, m_record;
};

} // namespace

const char* const SEVERAL_DEVICES_HELP = "; one device at a time in the Windows build";
const char* const ALL_DEVICES_HELP =
    "Upgrade every listed device at once (not in the Windows build yet)";

ExitCode RunFleetUpgrade(const std::string&, const std::vector<std::string>&, const FleetOptions&) {
    PrintCommandError(NOT_HERE);
    return ExitCode::UsageError;
}

ExitCode RunSupervisedUpgrade(int, int, const std::string&) {
    PrintCommandError(NOT_HERE);
    return ExitCode::UsageError;
}

std::unique_ptr<Command> MakeStationCommand() {
    return std::make_unique<StationCommand>();
}
