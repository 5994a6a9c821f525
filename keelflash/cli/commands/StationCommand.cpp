// keelflash-cli station: waits for devices of the family to be plugged in and upgrades each as it
// appears (Station.h), until Ctrl-C.
#include "cli/fleet/FleetUpgrade.h"
#include "cli/fleet/InterruptPipe.h"
#include "cli/fleet/SharedImage.h"
#include "cli/frame/Command.h"
#include "cli/frame/CommandPackage.h"
#include "cli/frame/DeviceListing.h"
#include "cli/frame/DeviceOption.h"
#include "cli/os/SignalWatcher.h"
#include "cli/run/PendingLines.h"
#include "cli/run/UpgradePreparation.h"
#include "cli/station/DeviceArrivals.h"
#include "cli/station/Station.h"

#include <chrono>
#include <csignal>
#include <unistd.h>

namespace cli {

namespace {

class StationCommand final : public Command {
public:
    const char* Name() const override { return "station"; }
    const char* Help() const override {
        return "Wait for devices to be plugged in and upgrade each as it appears, several at "
               "once, until Ctrl-C";
    }
    void AddOptions(CLI::App& command) override {
        AddPackageArgument(
            command, m_path,
            "Package file (default: Velmo905pro升级包.HEX in the current directory)");
        command.add_option("--record", m_record,
                           "Append one JSON line per device run to FILE (one write each, so that "
                           "several stations may share it)");
    }
    CommandResult Run() override;

private:
    std::string m_path;
    std::string m_record;
};

CommandResult StationCommand::Run() {
    std::signal(SIGPIPE, SIG_IGN);
    PreparedUpgrade prepared;
    if (fileio::Expected<void> ready = PrepareUpgrade(m_path, m_record, prepared); !ready) {
        return ready.Failure();
    }
    SharedImage image;
    if (fileio::Expected<void> created = image.Create(); !created) {
        return Failure(ExitCode::OutOfMemory, created.Failure());
    }
    // Listening before the devices present are looked at, so that none falls between the two.
    fileio::Expected<std::unique_ptr<DeviceArrivals>> listening = ListenForDevices();
    if (!listening) {
        return Failure(ExitCode::NoDevice, "cannot wait for devices: " + listening.Failure().text);
    }
    std::unique_ptr<DeviceArrivals> arrivals = std::move(*listening);

    InterruptPipe interrupt;
    Station::Setup setup;
    setup.imageFd = image.Fd();
    setup.record = &prepared.record;
    setup.package = prepared.identity;
    setup.list = [&arrivals](const std::string& setting) { return arrivals->ListAt(setting); };
    Station station(std::move(setup));
    std::fprintf(stderr,
                 "keelflash-cli: station: waiting for devices (from %s); each gets %s (at least "
                 "%s); Ctrl-C ends\n",
                 arrivals->Source(), BlocksOfPackage(prepared).c_str(),
                 LeastTime(prepared.summary).c_str());
    std::fputs(UnsentDataWarning(prepared.summary).c_str(), stderr);

    const ListedDevices present = ListNamedDevices(std::string("usb"));
    // A bus without port names (WinUSB's) has its arrivals tell of the devices present.
    for (const auto& device : present.devices) {
        if (device.port[0] != '\0') {
            station.Arrived(device.port);
        }
    }

    for (;;) {
        if (station.Closing() && !station.Runs().AnyActive()) {
            break;
        }
        std::vector<pollfd> extra = {{interrupt.Fd(), POLLIN, 0}, {arrivals->Fd(), POLLIN, 0}};
        station.Runs().Service(-1, extra);
        station.Runs().ForgetEnded();
        if (extra[1].revents != 0) {
            while (const std::optional<DeviceEvent> event = arrivals->Receive()) {
                if (!event->arrived) {
                    station.Departed(event->port);
                } else if (!station.Closing()) {
                    station.Arrived(event->port);
                }
            }
        }
        station.StartRetries();
        if (extra[0].revents == 0) {
            continue;
        }
        const int signal = interrupt.Take();
        if (signal == 0 || signal == SIGHUP) {
            continue;
        }
        // The end of the session (Windows) leaves seconds: taken as a Ctrl-C confirmed at once
        // (the first of two closes the station, the second stops the runs).
        station.Interrupted();
        for (int again = 0; signal == SignalWatcher::SESSION_END && station.Runs().AnyActive() &&
                            !station.Stopped() && again < 2;
             ++again) {
            station.Interrupted();
        }
    }
    const unsigned succeeded = station.Succeeded();
    PendingLines::Write(stderr, "keelflash-cli: station: ended; " + std::to_string(succeeded) +
                                    (succeeded == 1 ? " upgrade" : " upgrades") + " succeeded, " +
                                    std::to_string(station.FailedCount()) + " failed\n");
    // A failed run says more than a record that could not be written.
    const ExitCode code = station.Failed()                ? ExitCode::UpgradeFailed
                          : station.Runs().RecordFailed() ? ExitCode::CannotWrite
                                                          : ExitCode::Done;
    // After a stop the program ends whatever its streams do; a slow stream gets its time.
    if (!PendingLines::Flush(station.Stopped() ? std::chrono::milliseconds(500)
                                               : std::chrono::hours(24 * 365))) {
        // Not back to main: a stream still held by its reader would keep main's flush, and
        // exit's, waiting for ever; _exit leaves what it holds behind.
        _exit(ExitStatus(code));
    }
    return code;
}

} // namespace

std::unique_ptr<Command> MakeStationCommand() {
    return std::make_unique<StationCommand>();
}

} // namespace cli
