// keelflash-cli upgrade: loads a package as the window does and runs the window program's own
// upgrade worker on it, with the command line as the window that watches the run.
#include "cli/fleet/FleetUpgrade.h"
#include "cli/fleet/SupervisedUpgrade.h"
#include "cli/frame/Command.h"
#include "cli/frame/CommandPackage.h"
#include "cli/frame/DeviceOption.h"
#include "cli/os/ConsoleText.h"
#include "cli/record/SingleRunRecord.h"
#include "cli/run/OneDeviceRun.h"
#include "cli/run/PendingLines.h"
#include "cli/run/UpgradeInterrupt.h"
#include "cli/run/UpgradePreparation.h"
#include "cli/run/UpgradeProgress.h"
#include "fileio/QuotedPath.h"
#include "link/UpgradeWorker.h"
#include "orvusb/OrvUSBDevAdvExt.h"
#include "text/Utf16.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

// How long a stop waits for its lines before the process ends anyway: a stalled standard
// output or error must not hold a stop.
constexpr std::chrono::milliseconds STOP_LINES_LIMIT{500};

// The command line as the window that watches a run of one device.
class SingleRunScreen final : public OneDeviceRun::Watcher {
public:
    SingleRunScreen(UpgradeProgress& progress, SingleRunRecord& record)
        : m_progress(progress), m_record(record) {}

    void Step(unsigned) override { m_progress.Step(); }

    void Ended(const RunEnd& end) override {
        m_record.End(end);
        if (end.outcome != RunOutcome::Stopped) {
            return; // shown once Run returns
        }
        PendingLines::Say([&progress = m_progress] {
            progress.Note("keelflash-cli: stopped; the device is half-written and needs a new "
                          "upgrade");
            PrintText(stdout, "%s\n", OutcomeText(RunOutcome::Stopped));
            std::fflush(stdout);
            std::fflush(stderr);
        });
        PendingLines::Flush(STOP_LINES_LIMIT);
    }

private:
    UpgradeProgress& m_progress;
    SingleRunRecord& m_record;
};

class UpgradeCommand final : public Command {
public:
    const char* Name() const override { return "upgrade"; }
    const char* Help() const override {
        return "Load an upgrade package as the window does and write it to the device";
    }
    void AddOptions(CLI::App& command) override {
        AddPackageArgument(command, m_path, PACKAGE_ARGUMENT_HELP);
        command
            .add_option("--device", m_devices,
                        std::string("Device to upgrade: usb, usb:VVVV:PPPP, "
                                    "usb:VVVV:PPPP:SERIAL, usb@PORT, emulator, emulator:FILE or "
                                    "emulator+FAULTS:FILE (sets ORVUSB_DEVICE, over the "
                                    "environment)") +
                            SEVERAL_DEVICES_HELP)
            ->allow_extra_args(false); // one value each time: `--device D PACKAGE` stays a package
        AddFleetOptions(command, m_fleet);
    }
    CommandResult Run() override;

private:
    std::string m_path;
    std::vector<std::string> m_devices;
    FleetOptions m_fleet;
};

CommandResult UpgradeCommand::Run() {
    if (m_fleet.supervisedImageFd >= 0) {
        ApplyDeviceOption(m_devices.empty() ? std::string() : m_devices.front());
        return RunSupervisedUpgrade(m_fleet.supervisedImageFd, m_fleet.supervisedReportFd,
                                    m_fleet.supervisedRecord, m_fleet.supervisedRecordFd);
    }
    if (m_fleet.all || m_devices.size() > 1) {
        return RunFleetUpgrade(m_path, m_devices, m_fleet);
    }
    ApplyDeviceOption(m_devices.empty() ? std::string() : m_devices.front());
    // Progress and outcome may go to a pipe whose reader has gone (`| tee` after a Ctrl-C): a
    // write then fails and the run goes on; the exit status still tells the outcome.
    std::signal(SIGPIPE, SIG_IGN);

    PreparedUpgrade prepared;
    if (fileio::Expected<void> ready = PrepareUpgrade(m_path, m_fleet.record, prepared); !ready) {
        return ready.Failure();
    }

    // A device that cannot be opened would only turn the run into 3767 pauses and a failure.
    char reason[ORVUSB_EXT_REASON_SIZE] = "";
    const int status = OrvUSBAdvExt_Probe(reason, sizeof reason);
    SingleRunRecord record(prepared.record);
    if (status != ORVUSB_EXT_OK) {
        const std::string why = reason[0] != '\0' ? reason : DeviceStatusPhrase(status);
        PrintCommandError("cannot use the device: " + fileio::ShownLine(why));
        record.Unusable(DeviceSetting(), prepared.identity, why);
        return ExitCode::NoDevice;
    }
    PrintText(stderr, "keelflash-cli: writing %s to %s (at least %s)\n",
              BlocksOfPackage(prepared).c_str(), fileio::ShownLine(reason).c_str(),
              LeastTime(prepared.summary).c_str());
    PutText(stderr, UnsentDataWarning(prepared.summary));
    std::fflush(stdout);

    record.Begin(DeviceSetting(), prepared.identity);
    UpgradeProgress progress(stderr, isatty(STDERR_FILENO) != 0, BLOCKS_PER_RUN);
    SingleRunScreen screen(progress, record);
    OneDeviceRun run(screen);
    // Taken from the watcher until the outcome is printed: a signal after the run is no reason to
    // lose its outcome.
    UpgradeInterrupt interrupt({[&](const std::string& text) { progress.Note(text); },
                                [&] { run.Stop(); }, [&] { progress.Silence(); }});
    const RunEnd end = run.Run();
    progress.Finish();
    if (g_upgradeResult != UPGRADE_SUCCEEDED_TEXT) {
        progress.Note("keelflash-cli: the upgrade failed after " + std::to_string(end.steps) +
                      " of " + std::to_string(BLOCKS_PER_RUN) + " blocks");
    }
    // The device's own outcome, even when its flash could not be kept (the status tells).
    PrintText(stdout, "%s\n", text::Utf8Of(g_upgradeResult).c_str());
    // A failed run says more than a record that could not be written.
    if (end.Code() == ExitCode::Done && prepared.record.Failed()) {
        return ExitCode::CannotWrite;
    }
    return end.Code();
}

} // namespace

std::unique_ptr<Command> MakeUpgradeCommand() {
    return std::make_unique<UpgradeCommand>();
}

} // namespace cli
