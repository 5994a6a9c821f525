// Devices of the family as they are plugged in and out, from the system's hotplug events: udev's
// own events where a udev daemon runs (they come after its rules gave the device its
// permissions), the kernel's uevents otherwise (a machine or container without udev). A device
// counts as arrived when the kernel has configured it (the "bind" of the USB device to its
// generic driver), not at its first "add", when its configuration is not readable yet. Nothing
// here polls: the station waits on Fd().
#pragma once

#include "cli/frame/DeviceListing.h"
#include "fileio/Error.h"

#include <memory>
#include <optional>
#include <string>

namespace cli {

struct DeviceEvent {
    bool arrived = false; // false: it went away
    std::string port;     // "1-4.2"
    std::string serial;   // empty when it has none (or it went away)
};

class DeviceArrivals {
public:
    virtual ~DeviceArrivals() = default;
    // What the events come from ("udev", "the kernel's uevents").
    virtual const char* Source() const = 0;
    virtual int Fd() const = 0;
    // The next event of a device of vendor 0xB464, when one is waiting.
    virtual std::optional<DeviceEvent> Receive() = 0;
    // The device that "usb@PORT" names, PORT as this source's events name it: where the bus has
    // no ports of its own (WinUSB's), the source itself knows which device it meant.
    virtual ListedDevices ListAt(const std::string& setting) { return ListNamedDevices(setting); }
};

// Listening from now on, or the reason why not (no hotplug events in this build or system).
fileio::Expected<std::unique_ptr<DeviceArrivals>> ListenForDevices();

} // namespace cli
