// keelflash-cli station: waits for devices of the family to be plugged in and upgrades each as it
// appears, in parallel with those already running, until Ctrl-C. One line when a device starts,
// one when it ends. Each device (by serial, or by port where it has none or shares it) is
// upgraded successfully at most once per station run; a failed one is tried again when it is
// plugged in again.
#include "Command.h"
#include "CommandPackage.h"
#include "ConfirmWindow.h"
#include "DeviceArrivals.h"
#include "DeviceListing.h"
#include "DeviceOption.h"
#include "Fleet.h"
#include "FleetReport.h"
#include "FleetUpgrade.h"
#include "InterruptPipe.h"
#include "SharedImage.h"
#include "UpgradePreparation.h"
#include "UpgradeProgress.h"
#include "UpgradeRecord.h"

#include <csignal>
#include <ctime>
#include <map>
#include <set>

namespace {

constexpr const char* STARTED_TEXT = "升级中,请耐心等待...";

std::string ClockTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

void PrintLine(const std::string& line) {
    // A station often runs unattended: a line that cannot be written changes nothing.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Station final : public Fleet::Events {
public:
    Station(int imageFd, RecordFile& record, PackageIdentity package)
        : m_fleet(imageFd, *this), m_record(record), m_package(std::move(package)) {}

    Fleet& Runs() { return m_fleet; }
    bool Failed() const {
        for (const auto& [key, ok] : m_lastOutcome)
            if (!ok)
                return true;
        return false;
    }
    unsigned Succeeded() const { return m_succeededCount; }
    unsigned FailedCount() const { return m_failedCount; }

    // A device at `port` appeared (or was there at the start).
    void Arrived(const std::string& port) {
        ListedDevices listed = ListNamedDevices("usb@" + port);
        if (!listed.error.empty()) {
            std::fprintf(stderr,
                         "keelflash-cli: station: cannot look at the device at port %s: %s\n",
                         port.c_str(), listed.error.c_str());
            return;
        }
        if (listed.devices.empty()) {
            return; // not an upgrade device (no four pipes), or gone again already
        }
        const OrvUSBAdvExt_DeviceInfo& device = listed.devices.front();
        FleetTarget target{device.setting, device.serial, device.vendorId, device.productId};
        // A serial names a device where it is its own; otherwise the port does.
        const std::string key = KeyOf(target, port);
        if (m_keyOfRun.count(key) != 0) {
            m_pending.insert(key); // plugged again while its run goes on
            return;
        }
        if (m_succeeded.count(key) != 0) {
            std::fprintf(stderr,
                         "keelflash-cli: %s (%s) was upgraded in this station run already; "
                         "left alone\n",
                         Serial(target).c_str(), target.setting.c_str());
            return;
        }
        DeviceRun& run = m_fleet.Start(target);
        m_keyOfRun[key] = &run;
        m_runKey[&run] = key;
        m_port[&run] = port;
    }

    void Opened(DeviceRun& run) override {
        if (!run.refusal.empty() || run.state != DeviceRun::State::Ready)
            return;
        if (m_closing) {
            m_fleet.AbortWaiting();
            return;
        }
        m_fleet.Go(run);
        PrintLine(ClockTime() + "  " + Serial(run.target) + "  " + run.target.setting + "  " +
                  STARTED_TEXT);
    }

    void Output(DeviceRun& run, const std::string& line) override {
        std::fprintf(stderr, "%s: %s\n", run.target.setting.c_str(), line.c_str());
    }

    void Ended(DeviceRun& run) override {
        const std::string key = m_runKey[&run];
        const std::string port = m_port[&run];
        m_runKey.erase(&run);
        m_port.erase(&run);
        const bool ok = run.Outcome() == RunOutcome::Succeeded;
        const bool aborted = !run.started && m_closing && run.refusal.empty();
        m_keyOfRun.erase(key);
        if (aborted)
            return;
        const std::string detail = RunDetail(run);
        PrintLine(ClockTime() + "  " + Serial(run.target) + "  " + run.target.setting + "  " +
                  OutcomeText(run.Outcome()) + "  " + MinutesSeconds(run.Seconds()) +
                  (detail.empty() ? "" : "  (" + detail + ")"));
        m_record.Append(RecordOf(run, m_package));
        m_lastOutcome[key] = ok;
        ok ? ++m_succeededCount : ++m_failedCount;
        if (ok)
            m_succeeded.insert(key);
        const bool again = m_pending.erase(key) != 0;
        if (!ok && again && !m_closing)
            m_retry.push_back(port);
    }

    // Arrivals that came while the same device's failed run was still going.
    void StartRetries() {
        std::vector<std::string> ports;
        ports.swap(m_retry);
        for (const std::string& port : ports)
            Arrived(port);
    }

    void Close() { m_closing = true; }
    bool Closing() const { return m_closing; }

private:
    static std::string Serial(const FleetTarget& target) {
        return target.serial.empty() ? "-" : target.serial;
    }
    static std::string KeyOf(const FleetTarget& target, const std::string& port) {
        return target.setting.rfind("usb@", 0) == 0 ? "port " + port : "serial " + target.serial;
    }

    Fleet m_fleet;
    RecordFile& m_record;
    PackageIdentity m_package;
    bool m_closing = false;
    std::map<std::string, DeviceRun*> m_keyOfRun;
    std::map<const DeviceRun*, std::string> m_runKey, m_port;
    std::set<std::string> m_succeeded, m_pending;
    std::vector<std::string> m_retry;
    std::map<std::string, bool> m_lastOutcome;
    unsigned m_succeededCount = 0, m_failedCount = 0;
};

class StationCommand final : public Command {
public:
    const char* Name() const override { return "station"; }
    const char* Help() const override {
        return "Wait for devices to be plugged in and upgrade each as it appears, several at "
               "once, until Ctrl-C";
    }
    void AddOptions(CLI::App& command) override {
        command
            .add_option("PACKAGE", m_path,
                        "Package file (default: Velmo905pro升级包.HEX in the current directory)")
            ->check(PackagePathCheck());
        command.add_option("--record", m_record,
                           "Append one JSON line per device run to FILE (one write each, so that "
                           "several stations may share it)");
    }
    ExitCode Run() override;

private:
    std::string m_path;
    std::string m_record;
};

ExitCode StationCommand::Run() {
    std::signal(SIGPIPE, SIG_IGN);
    PreparedUpgrade prepared;
    if (const ExitCode code = PrepareUpgrade(m_path, m_record, prepared); code != ExitCode::Done)
        return code;
    SharedImage image;
    if (const std::string error = image.Create(); !error.empty()) {
        PrintCommandError(error);
        return ExitCode::OutOfMemory;
    }
    // Listening before the devices present are looked at, so that none falls between the two.
    std::string whyNot;
    std::unique_ptr<DeviceArrivals> arrivals = ListenForDevices(whyNot);
    if (!arrivals) {
        PrintCommandError("cannot wait for devices: " + whyNot);
        return ExitCode::NoDevice;
    }

    InterruptPipe interrupt;
    Station station(image.Fd(), prepared.record, prepared.identity);
    std::fprintf(stderr,
                 "keelflash-cli: station: waiting for devices (from %s); each gets %s (at least "
                 "%s); Ctrl-C ends\n",
                 arrivals->Source(), BlocksOfPackage(prepared).c_str(),
                 LeastTime(prepared.summary).c_str());
    WarnOfUnsentData(prepared.summary);

    const ListedDevices present = ListNamedDevices(std::string("usb"));
    for (const auto& device : present.devices)
        station.Arrived(device.port);

    ConfirmWindow confirm;
    for (;;) {
        if (station.Closing() && !station.Runs().AnyActive())
            break;
        std::vector<pollfd> extra = {{interrupt.Fd(), POLLIN, 0}, {arrivals->Fd(), POLLIN, 0}};
        station.Runs().Service(-1, extra);
        station.Runs().ForgetEnded();
        if (extra[1].revents != 0) {
            while (const std::optional<DeviceEvent> event = arrivals->Receive()) {
                if (event->arrived && !station.Closing())
                    station.Arrived(event->port);
            }
        }
        station.StartRetries();
        if (extra[0].revents == 0)
            continue;
        const int signal = interrupt.Take();
        if (signal == 0 || signal == SIGHUP)
            continue;
        if (!station.Closing()) {
            confirm.Confirms(); // the first: the window for the second opens
            station.Close();
            station.Runs().AbortWaiting();
            if (station.Runs().AnyActive())
                std::fprintf(stderr, "keelflash-cli: station: taking no more devices; waiting "
                                     "for the running upgrades (Ctrl-C again within 5 s stops "
                                     "them)\n");
        } else if (confirm.Confirms()) {
            std::fprintf(stderr, "keelflash-cli: station: stopping the running upgrades; those "
                                 "devices are half-written and need a new upgrade\n");
            station.Runs().StopAll();
        } else {
            std::fprintf(stderr, "keelflash-cli: station: still waiting for the running "
                                 "upgrades (Ctrl-C again within 5 s stops them)\n");
        }
    }
    std::fprintf(stderr, "keelflash-cli: station: ended; %u upgrade%s succeeded, %u failed\n",
                 station.Succeeded(), station.Succeeded() == 1 ? "" : "s", station.FailedCount());
    return station.Failed() ? ExitCode::UpgradeFailed : ExitCode::Done;
}

} // namespace

std::unique_ptr<Command> MakeStationCommand() {
    return std::make_unique<StationCommand>();
}
