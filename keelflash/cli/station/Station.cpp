#include "cli/station/Station.h"

#include "cli/fleet/FleetReport.h"
#include "cli/run/PendingLines.h"
#include "cli/run/UpgradeProgress.h"
#include "fileio/QuotedPath.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace cli {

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

// The device's texts as its lines show them, escaped for the terminal.
std::string Serial(const FleetTarget& target) {
    return target.serial.empty() ? "-" : fileio::EscapedText(target.serial);
}

std::string Setting(const FleetTarget& target) {
    return fileio::EscapedText(target.setting);
}

std::string Ids(const OrvUSBAdvExt_DeviceInfo& device) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", device.vendorId & 0xFFFF,
                  device.productId & 0xFFFF);
    return text;
}

// Whether the device library names a device by this serial where the serial is its own: one
// whose serial holds a space, a control character or the list separator it names by its port,
// whatever the other devices have.
bool SerialCanName(const std::string& serial) {
    for (const unsigned char c : serial) {
        if (c <= 0x20 || c == 0x7F || c == ';') {
            return false;
        }
    }
    return true;
}

} // namespace

Station::Station(Setup setup)
    : m_setup(std::move(setup)), m_fleet(m_setup.imageFd, *this, m_setup.processes) {
    // Each run's process appends its own line as it ends; the fleet the lines of those that
    // could not (refused, died).
    m_fleet.Record(m_setup.record, m_setup.package);
}

bool Station::Failed() const {
    for (const auto& [key, ok] : m_lastOutcome) {
        if (!ok) {
            return true;
        }
    }
    return false;
}

void Station::PrintLine(const std::string& line) {
    // A station often runs unattended: a line that cannot be written changes nothing.
    PendingLines::Write(m_setup.out, line + "\n");
}

void Station::Note(const std::string& line) {
    PendingLines::Write(m_setup.err, line + "\n");
}

void Station::Arrived(const std::string& port) {
    ListedDevices listed = m_setup.list("usb@" + port);
    if (!listed.error.empty()) {
        Note("keelflash-cli: station: cannot look at the device at port " +
             fileio::EscapedText(port) + ": " + fileio::ShownLine(listed.error));
        return;
    }
    if (listed.devices.empty()) {
        return; // not an upgrade device (no four pipes), or gone again already
    }
    const OrvUSBAdvExt_DeviceInfo& device = listed.devices.front();
    FleetTarget target{device.setting, device.serial, device.vendorId, device.productId};
    const std::string key = KeyOf(device, port);
    if (m_keyOfRun.count(key) != 0) {
        m_pending[key] = port; // plugged again while its run goes on: tried again where it is now
        return;
    }
    if (m_succeeded.count(key) != 0) {
        Note("keelflash-cli: " + Serial(target) + " (" + Setting(target) +
             ") was upgraded in this station run already; left alone");
        return;
    }
    DeviceRun& run = m_fleet.Start(target);
    m_keyOfRun[key] = &run;
    m_runKey[&run] = key;
}

std::string Station::KeyOf(const OrvUSBAdvExt_DeviceInfo& device, const std::string& port) {
    const std::string serial = device.serial;
    const std::string byPort = Ids(device) + " port " + port;
    std::string key = Ids(device) + " serial " + serial;
    AtPort& here = m_atPort[port];
    if (here.vendor == device.vendorId && here.product == device.productId &&
        here.serial == serial && !here.key.empty()) {
        // The same device where it was: seen again, or back after a restart.
        key = here.key;
    } else if (serial.empty() ||
               (SerialCanName(serial) && std::string_view(device.setting).starts_with("usb@"))) {
        // No serial, or one that another device present shares (the library names this one by
        // its port, where its serial could name it).
        key = byPort;
    }
    for (const auto& [at, other] : m_atPort) {
        // A key stays with the device that has it while that one is present.
        if (at != port && other.present && other.key == key) {
            key = byPort;
        }
    }
    here = {device.vendorId, device.productId, serial, key, true};
    return key;
}

void Station::Departed(const std::string& port) {
    if (const auto found = m_atPort.find(port); found != m_atPort.end()) {
        found->second.present = false;
    }
    for (auto pending = m_pending.begin(); pending != m_pending.end();) {
        pending = pending->second == port ? m_pending.erase(pending) : std::next(pending);
    }
}

void Station::Opened(DeviceRun& run) {
    if (!run.refusal.empty() || run.state != DeviceRun::State::Ready) {
        return;
    }
    if (m_closing) {
        m_fleet.AbortWaiting();
        return;
    }
    m_fleet.Go(run);
    PrintLine(ClockTime() + "  " + Serial(run.target) + "  " + Setting(run.target) + "  " +
              STARTED_TEXT);
}

void Station::Output(DeviceRun& run, const std::string& line) {
    Note(Setting(run.target) + ": " + fileio::ShownLine(line));
}

void Station::Ended(DeviceRun& run) {
    const std::string key = m_runKey[&run];
    m_runKey.erase(&run);
    const bool ok = run.Outcome() == RunOutcome::Succeeded;
    const bool aborted = !run.started && m_closing && run.refusal.empty();
    m_keyOfRun.erase(key);
    if (aborted) {
        return;
    }
    const std::string detail = RunDetail(run);
    PrintLine(ClockTime() + "  " + Serial(run.target) + "  " + Setting(run.target) + "  " +
              OutcomeText(run.Outcome()) + "  " + MinutesSeconds(run.Seconds()) +
              (detail.empty() ? "" : "  (" + fileio::ShownLine(detail) + ")"));
    m_lastOutcome[key] = ok;
    ok ? ++m_succeededCount : ++m_failedCount;
    if (ok) {
        m_succeeded.insert(key);
    }
    if (const auto again = m_pending.find(key); again != m_pending.end()) {
        if (!ok && !m_closing) {
            m_retry.push_back(again->second);
        }
        m_pending.erase(again);
    }
}

void Station::StartRetries() {
    std::vector<std::string> ports;
    ports.swap(m_retry);
    for (const std::string& port : ports) {
        Arrived(port);
    }
}

void Station::Interrupted(ConfirmWindow::Clock::time_point now) {
    if (!m_closing) {
        m_confirm.Confirms(now); // the first: the window for the second opens
        m_closing = true;
        m_fleet.AbortWaiting();
        if (m_fleet.AnyActive()) {
            Note("keelflash-cli: station: taking no more devices; waiting for the running "
                 "upgrades (Ctrl-C again within 5 s stops them)");
        }
    } else if (m_confirm.Confirms(now)) {
        Note("keelflash-cli: station: stopping the running upgrades; those devices are "
             "half-written and need a new upgrade");
        m_fleet.StopAll();
        m_stopped = true;
    } else {
        Note("keelflash-cli: station: still waiting for the running upgrades (Ctrl-C again "
             "within 5 s stops them)");
    }
}

} // namespace cli
