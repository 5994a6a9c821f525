#include "Station.h"

#include "FleetReport.h"
#include "PendingLines.h"
#include "QuotedPath.h"
#include "UpgradeProgress.h"

#include <ctime>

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

// A serial names a device where it is its own; otherwise the port does.
std::string KeyOf(const FleetTarget& target, const std::string& port) {
    return target.setting.rfind("usb@", 0) == 0 ? "port " + port : "serial " + target.serial;
}

} // namespace

Station::Station(Setup setup)
    : m_setup(std::move(setup)), m_fleet(m_setup.imageFd, *this, m_setup.processes) {
    // Each run's process appends its own line as it ends; the fleet the lines of those that
    // could not (refused, died).
    m_fleet.Record(m_setup.record, m_setup.package);
}

bool Station::Failed() const {
    for (const auto& [key, ok] : m_lastOutcome)
        if (!ok)
            return true;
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
    const std::string key = KeyOf(target, port);
    if (m_keyOfRun.count(key) != 0) {
        m_pending.insert(key); // plugged again while its run goes on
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
    m_port[&run] = port;
}

void Station::Opened(DeviceRun& run) {
    if (!run.refusal.empty() || run.state != DeviceRun::State::Ready)
        return;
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
    const std::string port = m_port[&run];
    m_runKey.erase(&run);
    m_port.erase(&run);
    const bool ok = run.Outcome() == RunOutcome::Succeeded;
    const bool aborted = !run.started && m_closing && run.refusal.empty();
    m_keyOfRun.erase(key);
    if (aborted)
        return;
    const std::string detail = RunDetail(run);
    PrintLine(ClockTime() + "  " + Serial(run.target) + "  " + Setting(run.target) + "  " +
              OutcomeText(run.Outcome()) + "  " + MinutesSeconds(run.Seconds()) +
              (detail.empty() ? "" : "  (" + fileio::ShownLine(detail) + ")"));
    m_lastOutcome[key] = ok;
    ok ? ++m_succeededCount : ++m_failedCount;
    if (ok)
        m_succeeded.insert(key);
    const bool again = m_pending.erase(key) != 0;
    if (!ok && again && !m_closing)
        m_retry.push_back(port);
}

void Station::StartRetries() {
    std::vector<std::string> ports;
    ports.swap(m_retry);
    for (const std::string& port : ports)
        Arrived(port);
}

void Station::Interrupted(ConfirmWindow::Clock::time_point now) {
    if (!m_closing) {
        m_confirm.Confirms(now); // the first: the window for the second opens
        m_closing = true;
        m_fleet.AbortWaiting();
        if (m_fleet.AnyActive())
            Note("keelflash-cli: station: taking no more devices; waiting for the running "
                 "upgrades (Ctrl-C again within 5 s stops them)");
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
