// Arrivals that the system tells of by a call on a thread of its own, as Windows'
// CM_Register_Notification does for the USB device interface class (DeviceArrivalsWin32.cpp):
// each names the device's interface by its symbolic link
// ("\\?\USB#VID_B464&PID_0001#KF-A#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"). The family's are
// queued for the station's loop, woken through Fd(). The link's instance part (the serial where
// the device has one) is the event's port; the bus has no port names of its own there, so
// ListAt finds the device by its IDs and serial. Tests hand it notifications of their own.
#pragma once

#include "cli/os/EventPipe.h"
#include "cli/station/DeviceArrivals.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

namespace cli {

struct InterfaceDevice {
    unsigned vendor = 0, product = 0;
    std::string instance; // the serial, or the system's own name where the device has none
    bool hasSerial = false;
    bool operator==(const InterfaceDevice&) const = default;
};

// The USB device a symbolic link names; nullopt for a link of another shape.
std::optional<InterfaceDevice> DeviceOfInterface(std::string_view symbolicLink);

class NotifiedArrivals : public DeviceArrivals {
public:
    using Lister = std::function<ListedDevices(const std::string& setting)>;
    explicit NotifiedArrivals(
        const char* source,
        Lister list = [](const std::string& setting) { return ListNamedDevices(setting); });

    const char* Source() const override { return m_source; }
    int Fd() const override { return m_wake.Fd(); }
    std::optional<DeviceEvent> Receive() override;
    ListedDevices ListAt(const std::string& setting) override;

    // A device interface came (or went); from any thread.
    void Notify(bool arrived, std::string_view symbolicLink);

private:
    const char* m_source;
    Lister m_list;
    EventPipe m_wake;
    std::mutex m_mutex;
    std::deque<DeviceEvent> m_events;
    std::map<std::string, InterfaceDevice> m_devices; // by port
};

} // namespace cli
