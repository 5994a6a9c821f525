#include "cli/fleet/FleetUpgrade.h"

#include "cli/fleet/Fleet.h"
#include "cli/fleet/FleetProgress.h"
#include "cli/fleet/FleetReport.h"
#include "cli/fleet/InterruptPipe.h"
#include "cli/fleet/SharedImage.h"
#include "cli/fleet/WindowChanges.h"
#include "cli/frame/CommandPackage.h"
#include "cli/frame/DeviceListing.h"
#include "cli/frame/DeviceOption.h"
#include "cli/os/ConsoleText.h"
#include "cli/os/SignalWatcher.h"
#include "cli/record/UpgradeRecord.h"
#include "cli/run/ConfirmWindow.h"
#include "cli/run/PendingLines.h"
#include "cli/run/UpgradePreparation.h"
#include "fileio/QuotedPath.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <unistd.h>

namespace cli {

const char* const SEVERAL_DEVICES_HELP =
    "; given more than once, each device is upgraded by a process of its own, all at once";
const char* const ALL_DEVICES_HELP =
    "Upgrade every device that 'keelflash-cli devices' lists for the setting (--device, else "
    "ORVUSB_DEVICE), each by a process of its own, all at once";

namespace {

// The reason in the record line of a device let go of because another could not be used.
constexpr const char* OTHER_UNUSABLE = "nothing was written: another device could not be used";

// How long a stopped supervisor waits for its last lines before it ends anyway.
constexpr std::chrono::milliseconds STOP_LINES_LIMIT{500};
// A stream that is only slow gets all the time it needs.
constexpr std::chrono::milliseconds LONGEST_WAIT = std::chrono::hours(24 * 365);

std::string Joined(const std::vector<std::string>& parts, const char* between) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : between) + part;
    }
    return text;
}

// The forms of a device setting, which a list separates by ';'.
std::vector<std::string> FormsOf(const std::string& setting) {
    std::vector<std::string> forms;
    for (size_t start = 0;;) {
        const size_t end = setting.find(';', start);
        forms.push_back(setting.substr(start, end - start));
        if (end == std::string::npos) {
            return forms;
        }
        start = end + 1;
    }
}

FleetTarget TargetOf(const OrvUSBAdvExt_DeviceInfo& device) {
    return {device.setting, device.serial, device.vendorId, device.productId};
}

// The device as its progress lines name it, escaped for the terminal.
std::string Label(const FleetTarget& target) {
    std::string label = fileio::EscapedText(target.setting);
    if (!target.serial.empty()) {
        label += " (";
        label += fileio::EscapedText(target.serial);
        label += ')';
    }
    return label;
}

// The devices to upgrade, each usable, each once; or the lines that say why not, and in
// `unusable` why each that was found cannot be used.
std::vector<FleetTarget> ChooseDevices(const std::vector<std::string>& devices, bool all,
                                       std::vector<std::string>& errors,
                                       std::map<std::string, std::string>& unusable) {
    std::vector<OrvUSBAdvExt_DeviceInfo> chosen;
    if (all) {
        std::optional<std::string> setting = DeviceSetting();
        if (!devices.empty()) {
            setting = Joined(devices, ";");
        }
        ListedDevices listed = ListNamedDevices(setting);
        if (!listed.error.empty()) {
            errors.push_back("cannot list devices: " + fileio::ShownLine(listed.error));
            return {};
        }
        const std::vector<std::string> forms =
            setting ? FormsOf(*setting) : std::vector<std::string>();
        if (forms.size() <= 1) {
            if (listed.devices.empty()) {
                errors.push_back(
                    "no device of vendor 0xb464 with the four pipes was found" +
                    (setting ? " for " + fileio::EscapedText(*setting) : std::string()));
            }
            chosen = std::move(listed.devices);
        }
        // The forms of a list are each asked for, as repeated --device is: each must find a
        // device, and a device two of them find is named twice.
        for (size_t i = 0; forms.size() > 1 && i < forms.size(); ++i) {
            ListedDevices ofForm = ListNamedDevices(forms[i]);
            if (!ofForm.error.empty()) {
                errors.push_back("cannot list devices: " + fileio::ShownLine(ofForm.error));
            } else if (ofForm.devices.empty()) {
                errors.push_back("no device of vendor 0xb464 with the four pipes was found for " +
                                 fileio::QuotedPath(forms[i]));
            }
            chosen.insert(chosen.end(), ofForm.devices.begin(), ofForm.devices.end());
        }
    } else {
        for (const std::string& form : devices) {
            ListedDevices listed = ListNamedDevices(form);
            if (!listed.error.empty()) {
                errors.push_back("cannot use the device " + fileio::QuotedPath(form) + ": " +
                                 fileio::ShownLine(listed.error));
            } else if (listed.devices.empty()) {
                errors.push_back("cannot use the device " + fileio::QuotedPath(form) +
                                 ": no such device found");
            } else if (listed.devices.size() > 1) {
                std::vector<std::string> names;
                for (const auto& d : listed.devices) {
                    names.push_back(fileio::EscapedText(d.setting));
                }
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
        if (++seen[device.setting] == 2) {
            errors.push_back("the device " + fileio::QuotedPath(device.setting) +
                             " is named twice");
        }
        if (seen[device.setting] > 1) {
            continue;
        }
        if (device.status != ORVUSB_EXT_OK) {
            unusable[device.setting] =
                device.reason[0] != '\0' ? device.reason : DeviceStatusPhrase(device.status);
            errors.push_back("cannot use the device " + fileio::QuotedPath(device.setting) + ": " +
                             fileio::ShownLine(unusable[device.setting]));
        }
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
        m_progress.Note(Label(run.target) + ": " + fileio::ShownLine(line));
    }
    void Ended(DeviceRun& run) override {
        if (!run.started) {
            return;
        }
        const std::string detail = RunDetail(run);
        m_progress.Finish(m_index[&run],
                          std::string(OutcomeText(run.Outcome())) +
                              (detail.empty() ? "" : " (" + fileio::ShownLine(detail) + ")"),
                          run.Outcome() == RunOutcome::Succeeded);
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
        for (auto& run : fleet.Runs()) {
            waiting = waiting || (run->state == DeviceRun::State::Opening && run->refusal.empty());
        }
        if (!waiting) {
            return 0;
        }
        std::vector<pollfd> extra = {{interrupt.Fd(), POLLIN, 0}};
        fleet.Service(1000, extra);
        if (extra[0].revents != 0) {
            if (const int signal = interrupt.Take(); signal != 0 && signal != SIGHUP) {
                return signal;
            }
        }
    }
}

} // namespace

CommandResult RunFleetUpgrade(const std::string& path, const std::vector<std::string>& devices,
                              const FleetOptions& options) {
    // A closed standard output or error must not end the runs; the exit status tells.
    std::signal(SIGPIPE, SIG_IGN);

    // Until the runs start, a signal ends the command at once (nothing is written yet).
    PreparedUpgrade prepared;
    if (fileio::Expected<void> ready = PrepareUpgrade(path, options.record, prepared); !ready) {
        return ready.Failure();
    }

    std::vector<std::string> errors;
    std::map<std::string, std::string> unusable;
    const std::vector<FleetTarget> targets = ChooseDevices(devices, options.all, errors, unusable);
    if (!errors.empty()) {
        for (const std::string& error : errors) {
            PrintCommandError(error);
        }
        if (!targets.empty()) {
            PrintCommandError("nothing was written to any device");
        }
        // Each device found gets its line, as when its own process refuses it.
        for (const FleetTarget& target : targets) {
            RunRecord record;
            record.started = record.ended = std::chrono::system_clock::now();
            record.device = target.setting;
            record.serial = target.serial;
            record.vendor = target.vendor;
            record.product = target.product;
            record.package = prepared.identity;
            record.end.outcome = RunOutcome::Unusable;
            record.exitStatus = ExitStatus(ExitCode::NoDevice);
            const auto why = unusable.find(target.setting);
            record.reason = why != unusable.end() ? why->second : OTHER_UNUSABLE;
            prepared.record.Append(record);
        }
        return ExitCode::NoDevice;
    }
    SharedImage image;
    if (fileio::Expected<void> created = image.Create(); !created) {
        return Failure(ExitCode::OutOfMemory, created.Failure());
    }

    InterruptPipe interrupt;
    // Only a console that takes VT sequences (Windows) or a terminal is redrawn on.
    const bool terminal = RedrawsLines(stderr);
    FleetProgress progress(stderr, terminal, BLOCKS_PER_RUN);
    WindowChanges window;
    if (terminal) {
        const TerminalSize size = SizeOfTerminal(STDERR_FILENO);
        progress.Resize(size.columns, size.rows);
    }
    FleetScreen screen(progress);
    Fleet fleet(image.Fd(), screen);
    fleet.Record(&prepared.record, prepared.identity);
    for (const FleetTarget& target : targets) {
        fleet.Start(target);
    }

    // Every device is open, or none is written to.
    const int early = WaitUntilOpen(fleet, interrupt);
    bool refused = early != 0;
    for (auto& run : fleet.Runs()) {
        refused = refused || !run->refusal.empty();
    }
    if (refused) {
        PendingLines::Flush(LONGEST_WAIT); // the notes of the devices first
        for (auto& run : fleet.Runs()) {
            if (!run->refusal.empty()) {
                PrintCommandError("cannot use the device " +
                                  fileio::QuotedPath(run->target.setting) + ": " +
                                  fileio::ShownLine(run->refusal));
            }
        }
    }
    if (refused) {
        // Stopped by a signal, a device was not unusable: it gets no line.
        fleet.AbortWaiting(early != 0 ? "" : OTHER_UNUSABLE);
        while (fleet.AnyActive()) {
            std::vector<pollfd> none;
            fleet.Service(1000, none);
        }
        PendingLines::Flush(LONGEST_WAIT);
        if (early != 0) {
            // Ended by the signal, as the signal itself would have ended the program.
            return fileio::Error{"stopped before anything was written to any device",
                                 128 + (early == SignalWatcher::SESSION_END ? SIGHUP : early)};
        }
        return Failure(ExitCode::NoDevice, "nothing was written to any device");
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
        std::vector<pollfd> extra = {{interrupt.Fd(), POLLIN, 0}, {window.Fd(), POLLIN, 0}};
        fleet.Service(100, extra);
        if (extra[1].revents != 0 && window.Take() && terminal) {
            const TerminalSize size = SizeOfTerminal(STDERR_FILENO);
            progress.Resize(size.columns, size.rows);
        }
        progress.Tick();
        if (extra[0].revents == 0) {
            continue;
        }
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

    // Each run's line went to the record as it ended.
    bool allSucceeded = true;
    for (auto& run : fleet.Runs()) {
        allSucceeded = allSucceeded && run->Outcome() == RunOutcome::Succeeded;
    }
    // The exit status tells the outcome; a table that cannot be written changes nothing. A run
    // that failed says more than a record that could not be written.
    PendingLines::Write(stdout, RunTable(fleet.Runs()));
    const ExitCode code = !allSucceeded          ? ExitCode::UpgradeFailed
                          : fleet.RecordFailed() ? ExitCode::CannotWrite
                                                 : ExitCode::Done;
    // After a stop the program ends whatever its streams do.
    if (!PendingLines::Flush(stopped ? STOP_LINES_LIMIT : LONGEST_WAIT)) {
        // Not back to main: a stream still held by its reader would keep main's flush, and
        // exit's, waiting for ever; _exit leaves what it holds behind.
        _exit(ExitStatus(code));
    }
    return code;
}

} // namespace cli
