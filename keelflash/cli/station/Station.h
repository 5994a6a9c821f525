// The station's bookkeeping: devices that arrive are upgraded, each by a process of its own, in
// parallel with those already running. One line when a device starts, one when it ends. Each
// device is upgraded successfully at most once per station run; a failed one is tried again when
// it is plugged in again, at the port where it is then, also when that happened while its failed
// run was still going. A device is known by its vendor, product and serial, or, where it has no
// serial or shares it with another device present, by its vendor, product and port; the key it
// gets is kept while it is present, so a twin plugged in later does not change it. Ctrl-C takes
// no more devices and lets the running ones finish; a second within 5 s stops them.
#pragma once

#include "cli/fleet/Fleet.h"
#include "cli/frame/DeviceListing.h"
#include "cli/record/UpgradeRecord.h"
#include "cli/run/ConfirmWindow.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

class Station final : public Fleet::Events {
public:
    struct Setup {
        int imageFd = -1;
        RecordFile* record = nullptr;
        PackageIdentity package;
        DeviceProcessFactory processes = SpawnDeviceProcess;
        // The device a setting names ("usb@PORT"), as the device library lists it.
        std::function<ListedDevices(const std::string& setting)> list = [](const std::string& s) {
            return ListNamedDevices(s);
        };
        std::FILE* out = stdout; // a line per start and end
        std::FILE* err = stderr; // notes
    };
    explicit Station(Setup setup);

    Fleet& Runs() { return m_fleet; }
    // Whether some device's last run failed.
    bool Failed() const;
    unsigned Succeeded() const { return m_succeededCount; }
    unsigned FailedCount() const { return m_failedCount; }

    // A device at `port` appeared (or was there at the start).
    void Arrived(const std::string& port);
    // The device at `port` went away.
    void Departed(const std::string& port);
    // Arrivals that came while the same device's failed run was still going.
    void StartRetries();
    // A SIGINT or SIGTERM at `now`.
    void Interrupted(ConfirmWindow::Clock::time_point now = ConfirmWindow::Clock::now());
    bool Closing() const { return m_closing; }
    // Whether a confirmed Ctrl-C stopped the running upgrades.
    bool Stopped() const { return m_stopped; }

    void Opened(DeviceRun& run) override;
    void Output(DeviceRun& run, const std::string& line) override;
    void Ended(DeviceRun& run) override;

private:
    // Lines go out through PendingLines: a held output must not keep the loop from the signals.
    void PrintLine(const std::string& line);
    void Note(const std::string& line);
    // The key of the device listed at `port`, noted as present there.
    std::string KeyOf(const OrvUSBAdvExt_DeviceInfo& device, const std::string& port);

    // The device last seen at a port, with its key.
    struct AtPort {
        unsigned vendor = 0, product = 0;
        std::string serial, key;
        bool present = false;
    };

    Setup m_setup;
    Fleet m_fleet;
    ConfirmWindow m_confirm;
    bool m_closing = false;
    bool m_stopped = false;
    std::map<std::string, DeviceRun*> m_keyOfRun;
    std::map<const DeviceRun*, std::string> m_runKey;
    std::map<std::string, AtPort> m_atPort;
    std::set<std::string> m_succeeded;
    std::map<std::string, std::string> m_pending; // key: the port where it was plugged in again
    std::vector<std::string> m_retry;
    std::map<std::string, bool> m_lastOutcome;
    unsigned m_succeededCount = 0, m_failedCount = 0;
};

} // namespace cli
