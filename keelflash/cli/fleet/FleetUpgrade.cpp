#include "FleetUpgrade.h"

#include "CommandPackage.h"
#include "ConfirmWindow.h"
#include "ConsoleText.h"
#include "DeviceListing.h"
#include "DeviceOption.h"
#include "Fleet.h"
#include "FleetProgress.h"
#include "FleetReport.h"
#include "InterruptPipe.h"
#include "PendingLines.h"
#include "QuotedPath.h"
#include "SharedImage.h"
#include "SignalWatcher.h"
#include "UpgradePreparation.h"
#include "UpgradeRecord.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <unistd.h>

const char* const SEVERAL_DEVICES_HELP =
    "; given more than once, each device is upgraded by a process of its own, all at once";
const char* const ALL_DEVICES_HELP =
    "Upgrade every device that 'keelflash-cli devices' lists for the setting (--device, else "
    "ORVUSB_DEVICE), each by a process of its own, all at once";

namespace {

// How long a stopped supervisor waits for its last lines before it ends anyway.
constexpr std::chrono::milliseconds STOP_LINES_LIMIT{500};
// A stream that is only slow gets all the time it needs.
constexpr std::chrono::milliseconds LONGEST_WAIT = std::chrono::hours(24 * 365);

std::string Joined(const std::vector<std::string>& parts, const char* between) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : between) + part;
    return text;
}

FleetTarget TargetOf(const OrvUSBAdvExt_DeviceInfo& device) {
    return {device.setting, device.serial, device.vendorId, device.productId};
}

std::string Label(const FleetTarget& target) {
    return target.serial.empty() ? target.setting : target.setting + " (" + target.serial + ")";
}

// The devices to upgrade, each usable, each once; or the lines that say why not.
std::vector<FleetTarget> ChooseDevices(const std::vector<std::string>& devices, bool all,
                                       std::vector<std::string>& errors) {
    std::vector<OrvUSBAdvExt_DeviceInfo> chosen;
    if (all) {
        std::optional<std::string> setting = DeviceSetting();
        if (!devices.empty())
            setting = Joined(devices, ";");
        ListedDevices listed = ListNamedDevices(setting);
        if (!listed.error.empty()) {
            errors.push_back("cannot list devices: " + listed.error);
            return {};
        }
        if (listed.devices.empty())
            errors.push_back("no device of vendor 0xb464 with the four pipes was found" +
                             (setting ? " for " + *setting : std::string()));
        chosen = std::move(listed.devices);
    } else {
        for (const std::string& form : devices) {
            ListedDevices listed = ListNamedDevices(form);
            if (!listed.error.empty()) {
                errors.push_back("cannot use the device " + fileio::QuotedPath(form) + ": " +
                                 listed.error);
            } else if (listed.devices.empty()) {
                errors.push_back("cannot use the device " + fileio::QuotedPath(form) +
                                 ": no such device found");
            } else if (listed.devices.size() > 1) {
                std::vector<std::string> names;
                for (const auto& d : listed.devices)
                    names.push_back(d.setting);
                errors.push_back("cannot use the device " + fileio::QuotedPath(form) +
                                 ": it names " + std::to_string(names.size()) + " devices (" +
                                 Joined(names, ", ") + "); name each, or use --all");
            } else {
                chosen.push_back(listed.devices.front());
            }
        }
    }
    std::map<std::string, int> seen;
    std::vector<FleetTarget> targets;
    for (const auto& device : chosen) {
        if (++seen[device.setting] == 2)
            errors.push_back("the device " + fileio::QuotedPath(device.setting) +
                             " is named twice");
        if (seen[device.setting] > 1)
            continue;
        if (device.status != ORVUSB_EXT_OK)
            errors.push_back(
                "cannot use the device " + fileio::QuotedPath(device.setting) + ": " +
                (device.reason[0] != '\0' ? device.reason : DeviceStatusPhrase(device.status)));
        targets.push_back(TargetOf(device));
    }
    return targets;
}

class FleetScreen final : public Fleet::Events {
public:
    explicit FleetScreen(FleetProgress& progress) : m_progress(progress) {}

    size_t Add(DeviceRun& run) {
        const size_t index = m_progress.Add(Label(run.target));
        m_index[&run] = index;
        return index;
    }
    void Progress(DeviceRun& run) override { m_progress.Step(m_index[&run], run.steps); }
    void Output(DeviceRun& run, const std::string& line) override {
        m_progress.Note(Label(run.target) + ": " + line);
    }
    void Ended(DeviceRun& run) override {
        if (!run.started)
            return;
        const std::string detail = RunDetail(run);
        m_progress.Finish(m_index[&run], std::string(OutcomeText(run.Outcome())) +
                                             (detail.empty() ? "" : " (" + detail + ")"));
    }

private:
    FleetProgress& m_progress;
    std::map<DeviceRun*, size_t> m_index;
};

// Waits for every process to open its device or refuse it; a signal meanwhile ends all at once,
// since nothing has been written yet. Returns the signal, or 0.
int WaitUntilOpen(Fleet& fleet, InterruptPipe& interrupt) {
    for (;;) {
        bool waiting = false;
        for (auto& run : fleet.Runs())
            waiting = waiting || (run->state == DeviceRun::State::Opening && run->refusal.empty());
        if (!waiting)
            return 0;
        std::vector<pollfd> extra = {{interrupt.Fd(), POLLIN, 0}};
        fleet.Service(1000, extra);
        if (extra[0].revents != 0) {
            if (const int signal = interrupt.Take(); signal != 0 && signal != SIGHUP)
                return signal;
        }
    }
}

} // namespace

ExitCode RunFleetUpgrade(const std::string& path, const std::vector<std::string>& devices,
                         const FleetOptions& options) {
    // A closed standard output or error must not end the runs; the exit status tells.
    std::signal(SIGPIPE, SIG_IGN);

    // Until the runs start, a signal ends the command at once (nothing is written yet).
    PreparedUpgrade prepared;
    if (const ExitCode code = PrepareUpgrade(path, options.record, prepared);
        code != ExitCode::Done) {
        return code;
    }

    std::vector<std::string> errors;
    const std::vector<FleetTarget> targets = ChooseDevices(devices, options.all, errors);
    if (!errors.empty()) {
        for (const std::string& error : errors)
            PrintCommandError(error);
        if (!targets.empty())
            PrintCommandError("nothing was written to any device");
        return ExitCode::NoDevice;
    }
    SharedImage image;
    if (const std::string error = image.Create(); !error.empty()) {
        PrintCommandError(error);
        return ExitCode::OutOfMemory;
    }

    InterruptPipe interrupt;
    FleetProgress progress(stderr, RedrawsLines(stderr), BLOCKS_PER_RUN);
    FleetScreen screen(progress);
    Fleet fleet(image.Fd(), screen);
    for (const FleetTarget& target : targets)
        fleet.Start(target);

    // Every device is open, or none is written to.
    const int early = WaitUntilOpen(fleet, interrupt);
    bool refused = early != 0;
    for (auto& run : fleet.Runs())
        refused = refused || !run->refusal.empty();
    if (refused) {
        PendingLines::Flush(LONGEST_WAIT); // the notes of the devices first
        for (auto& run : fleet.Runs()) {
            if (!run->refusal.empty())
                PrintCommandError("cannot use the device " +
                                  fileio::QuotedPath(run->target.setting) + ": " + run->refusal);
        }
    }
    if (refused) {
        fleet.AbortWaiting();
        while (fleet.AnyActive()) {
            std::vector<pollfd> none;
            fleet.Service(1000, none);
        }
        PendingLines::Flush(LONGEST_WAIT);
        if (early != 0) {
            PrintCommandError("stopped before anything was written to any device");
            std::fflush(stdout);
            std::exit(128 + (early == SignalWatcher::SESSION_END ? SIGHUP : early));
        }
        PrintCommandError("nothing was written to any device");
        return ExitCode::NoDevice;
    }

    // From here on the loop writes nothing itself (PendingLines): a held output must not keep
    // it from the signals.
    PendingLines::Write(stderr, "keelflash-cli: writing " + BlocksOfPackage(prepared) + " to " +
                                    std::to_string(targets.size()) + " devices at once (at least " +
                                    LeastTime(prepared.summary) + ")\n" +
                                    UnsentDataWarning(prepared.summary));
    for (auto& run : fleet.Runs()) {
        screen.Add(*run);
        fleet.Go(*run);
    }

    ConfirmWindow confirm;
    bool stopped = false;
    while (fleet.AnyActive()) {
        std::vector<pollfd> extra = {{interrupt.Fd(), POLLIN, 0}};
        fleet.Service(100, extra);
        progress.Tick();
        if (extra[0].revents == 0)
            continue;
        const int signal = interrupt.Take();
        if (signal == SIGHUP) {
            progress.Silence();
        } else if (signal != 0) {
            // The end of the session (Windows) leaves seconds: it stops without asking.
            if (signal == SignalWatcher::SESSION_END || confirm.Confirms()) {
                progress.Note("keelflash-cli: stopping every run; the devices are half-written "
                              "and need a new upgrade");
                fleet.StopAll();
                stopped = true;
            } else {
                progress.Note("keelflash-cli: stopping now would leave the devices half-written; "
                              "press Ctrl-C again within 5 s to stop every run");
            }
        }
    }
    progress.Close();

    bool allSucceeded = true;
    for (auto& run : fleet.Runs()) {
        allSucceeded = allSucceeded && run->Outcome() == RunOutcome::Succeeded;
        prepared.record.Append(RecordOf(*run, prepared.identity));
    }
    // The exit status tells the outcome; a table that cannot be written changes nothing.
    PendingLines::Write(stdout, RunTable(fleet.Runs()));
    const ExitCode code = allSucceeded ? ExitCode::Done : ExitCode::UpgradeFailed;
    // After a stop the program ends whatever its streams do.
    if (!PendingLines::Flush(stopped ? STOP_LINES_LIMIT : LONGEST_WAIT))
        _exit(ExitStatus(code));
    return code;
}
