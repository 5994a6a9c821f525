/*
 * Finds the device that fits a selection, opens it and claims the interface with its pipes, or
 * answers with a status and a reason. Each search starts with a fresh List, which PipeDevices
 * narrows to usable candidates; OpenAndIdentify opens a candidate and reads its serial, and Claim
 * makes an OpenedDevice of the chosen one. OpenSelectedDevice refuses to choose among several
 * matches. ReopenSameDevice accepts only the device that a DeviceIdentity recorded earlier.
 * ListSelectedDevices tries candidates without keeping them.
 */
#include "orvusb/backends/usb/OpenedDevice.h"

#include "fileio/QuotedPath.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace orvusb {
namespace {

// `operation` opens the general message but goes into the brackets for a busy device: "USB device
// 0x1234:0x0001 on bus 1 address 5 is in use by another program (cannot claim its interface:
// resource busy)". A permission failure has a status of its own, which OpenSelectedDevice looks
// for.
Readiness OpenFailure(const UsbBus& bus, UsbError error, const UsbDeviceInfo& device,
                      const char* operation) {
    const std::string what = DescribeDevice(device);
    switch (error) {
    case UsbError::Access:
        return {ORVUSB_EXT_NO_PERMISSION, bus.PermissionHint(what)};
    case UsbError::Busy:
        return {ORVUSB_EXT_OPEN_FAILED, what + " is in use by another program (" + operation +
                                            ": " + std::string(UsbErrorText(error)) + ")"};
    case UsbError::NoDevice:
        return {ORVUSB_EXT_OPEN_FAILED, what + " went away while being opened"};
    default:
        return {ORVUSB_EXT_OPEN_FAILED,
                std::string(operation) + " " + what + ": " + std::string(UsbErrorText(error))};
    }
}

// Holds only while the device stays plugged in, since plugging it in again usually gives it a new
// address. DeviceIdentity goes by port for that reason.
bool SameDevice(const UsbDeviceInfo& a, const UsbDeviceInfo& b) {
    return a.bus == b.bus && a.address == b.address;
}

// Opens the device and reads its serial (empty when it has none or it cannot be read: a serial
// is only needed to tell devices apart, and a selection by serial then simply does not match).
UsbError OpenAndIdentify(UsbBus& bus, const UsbDeviceInfo& device,
                         std::unique_ptr<UsbDeviceHandle>& handle, std::string& serial) {
    serial.clear();
    const UsbError error = bus.Open(device, handle);
    if (error != UsbError::None) {
        // Callers can rely on a null handle after a failure.
        handle.reset();
        return error;
    }
    if (device.serialIndex != 0 &&
        handle->ReadSerial(device.serialIndex, serial) != UsbError::None) {
        serial.clear();
    }
    return UsbError::None;
}

// Opens the device unless `handle` is already open, and claims its interface.
std::variant<std::unique_ptr<OpenedDevice>, Readiness>
Claim(UsbBus& bus, const UsbDeviceInfo& info, std::unique_ptr<UsbDeviceHandle> handle,
      std::string serial) {
    // No handle means that no serial was needed so far; opening the device here also reads its
    // serial, in place of the one passed in.
    if (!handle) {
        if (const UsbError error = OpenAndIdentify(bus, info, handle, serial);
            error != UsbError::None) {
            return OpenFailure(bus, error, info, "cannot open");
        }
    }
    // Dereferenced unchecked, so `info` must have passed FindPipes, as everything from PipeDevices
    // has.
    const PipeMap pipes = *FindPipes(info);
    if (const UsbError error = handle->Claim(pipes.interface); error != UsbError::None) {
        return OpenFailure(bus, error, info, "cannot claim its interface");
    }
    // Braced initializers run in order, so `handle` is already empty when ClaimedInterface is
    // built. The object itself does not move with its unique_ptr, and this reference still reaches
    // it.
    UsbDeviceHandle& claimed = *handle;
    return std::make_unique<OpenedDevice>(OpenedDevice{info, pipes, std::move(serial),
                                                       std::move(handle),
                                                       ClaimedInterface(claimed, pipes.interface)});
}

} // namespace

std::string DescribeDevice(const UsbDeviceInfo& device, const std::string& serial) {
    char text[96];
    std::snprintf(text, sizeof text, "USB device 0x%04x:0x%04x", device.vendor, device.product);
    std::string description = text;
    // The serial is the device's own text: kept as read everywhere else, escaped where a
    // message that is meant to be shown holds it.
    if (!serial.empty()) {
        description += " serial " + fileio::EscapedText(serial);
    }
    std::snprintf(text, sizeof text, " on bus %u address %u", unsigned{device.bus},
                  unsigned{device.address});
    return description + text;
}

std::string OpenedDevice::Describe() const {
    return DescribeDevice(info, serial);
}

std::string UdevPermissionHint(const std::string& what) {
    return "no permission to open " + what +
           "; install the udev rule " ORVUSB_UDEV_RULE
           " (package keelflash), then unplug and re-plug the device";
}

std::string UsbBus::PermissionHint(const std::string& what) const {
    return UdevPermissionHint(what);
}

// Filters by what the listing alone tells. A serial in the selection is not looked at here,
// because reading it may need the device opened; the callers compare it.
std::vector<UsbDeviceInfo> PipeDevices(const std::vector<UsbDeviceInfo>& devices,
                                       const UsbSelection& selection) {
    std::vector<UsbDeviceInfo> found;
    for (const UsbDeviceInfo& device : devices) {
        // A product or port that is not set matches any device.
        if (device.vendor == selection.vendor &&
            (!selection.product || device.product == *selection.product) &&
            (!selection.port || device.portPath == *selection.port) && FindPipes(device)) {
            found.push_back(device);
        }
    }
    // Sorted so that messages and listings do not depend on the order in which the bus reports
    // devices.
    std::sort(found.begin(), found.end(), [](const UsbDeviceInfo& a, const UsbDeviceInfo& b) {
        return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
    });
    return found;
}

std::variant<std::unique_ptr<OpenedDevice>, Readiness>
OpenSelectedDevice(UsbBus& bus, const UsbSelection& selection) {
    std::vector<UsbDeviceInfo> present;
    if (const UsbError error = bus.List(present); error != UsbError::None) {
        return Readiness{ORVUSB_EXT_OPEN_FAILED,
                         "cannot list USB devices: " + std::string(UsbErrorText(error))};
    }
    const std::vector<UsbDeviceInfo> candidates = PipeDevices(present, selection);

    struct Match {
        UsbDeviceInfo info;
        std::unique_ptr<UsbDeviceHandle> handle; // already open when the serial was needed
        std::string serial;
    };
    std::vector<Match> matches;
    std::optional<Readiness> unreadable; // a candidate whose serial could not be read
    for (const UsbDeviceInfo& device : candidates) {
        // Without a serial to compare, every candidate matches and none is opened yet.
        if (!selection.serial) {
            matches.push_back({device, nullptr, {}});
            continue;
        }
        Match match{device, nullptr, {}};
        if (const UsbError error = OpenAndIdentify(bus, device, match.handle, match.serial);
            error != UsbError::None) {
            // One candidate that cannot be opened does not end the search, as another may have the
            // serial asked for.
            unreadable = OpenFailure(bus, error, device, "cannot open");
            continue;
        }
        if (match.serial == *selection.serial) {
            matches.push_back(std::move(match));
        }
    }

    if (matches.empty()) {
        // Missing permission is reported in place of "none found", since the device asked for may
        // be the one that could not be read. Other open failures end in the general answer below.
        if (unreadable && unreadable->status == ORVUSB_EXT_NO_PERMISSION) {
            unreadable->reason = "cannot read the serial number: " + unreadable->reason;
            return *unreadable;
        }
        return Readiness{ORVUSB_EXT_NONE_FOUND, "no USB device with the upgrade pipes found (" +
                                                    selection.Describe() + ")"};
    }
    // Two devices of the selected vendor get here when no serial is given, and so do two that
    // share the serial asked for. Returning closes the handles opened for the comparison.
    if (matches.size() > 1) {
        std::string where;
        for (const Match& match : matches) {
            where += (where.empty() ? "" : ", ") + DescribeDevice(match.info, match.serial);
        }
        return Readiness{ORVUSB_EXT_SEVERAL_FOUND, std::to_string(matches.size()) +
                                                       " devices match (" + where +
                                                       "); refusing to guess: choose one with "
                                                       "ORVUSB_DEVICE=usb:VVVV:PPPP:SERIAL or "
                                                       "usb@PORT (keelflash-cli devices shows "
                                                       "each device's)"};
    }

    Match& chosen = matches.front();
    return Claim(bus, chosen.info, std::move(chosen.handle), std::move(chosen.serial));
}

// The address is left out because it does not survive a re-plug; bus and port path do when the
// same socket is used.
DeviceIdentity DeviceIdentity::Of(const OpenedDevice& device) {
    return {device.info.vendor, device.info.product, device.serial, device.info.bus,
            device.info.portPath};
}

std::string DeviceIdentity::Describe() const {
    return serial.empty() ? "without a serial number on port " + portPath
                          : "serial " + fileio::EscapedText(serial);
}

namespace {

Readiness NotTheSame(const UsbDeviceInfo& device, const std::string& serial,
                     const DeviceIdentity& identity) {
    return {ORVUSB_EXT_OPEN_FAILED, DescribeDevice(device, serial) +
                                        " is not the device this process was using (" +
                                        identity.Describe() + "); refusing to write to it"};
}

} // namespace

// The same device means equal vendor, product, bus, port path and serial. One that had no serial
// is recognized by the other four alone.
std::variant<std::unique_ptr<OpenedDevice>, Readiness>
ReopenSameDevice(UsbBus& bus, const UsbSelection& selection, const DeviceIdentity& identity) {
    std::vector<UsbDeviceInfo> present;
    if (const UsbError error = bus.List(present); error != UsbError::None) {
        return Readiness{ORVUSB_EXT_OPEN_FAILED,
                         "cannot list USB devices: " + std::string(UsbErrorText(error))};
    }
    std::optional<Readiness> refused; // the device now on its port is not it
    std::optional<Readiness> moved;   // it is on another port
    for (const UsbDeviceInfo& device : PipeDevices(present, selection)) {
        const bool sameKind =
            device.vendor == identity.vendor && device.product == identity.product;
        // A device on another port is never opened or used; it is looked at only to give a better
        // reason.
        if (device.bus != identity.bus || device.portPath != identity.portPath) {
            std::string serial;
            // An empty serial proves nothing about a device elsewhere, so no move is claimed for
            // one.
            if (sameKind && !identity.serial.empty() &&
                bus.SerialWithoutOpening(device, serial) == UsbError::None &&
                serial == identity.serial) {
                moved = Readiness{ORVUSB_EXT_OPEN_FAILED,
                                  DescribeDevice(device, serial) + " was moved from port " +
                                      identity.portPath + " to port " + device.portPath +
                                      "; plug it back into port " + identity.portPath +
                                      " to go on (within a run only the device on its own port "
                                      "is taken for the same)"};
            }
            // The search goes on, as the device on the recorded port may still follow.
            continue;
        }
        // The one device on its port: opened only if it may be the same, since it is then the one
        // to use; a serial the system already knows tells another device without a request.
        std::unique_ptr<UsbDeviceHandle> handle;
        std::string serial;
        // If the identity has serial "A1" and the system reports "B2", the device is refused
        // unopened. If the system cannot tell the serial, the device is opened and asked below.
        if (!sameKind || (bus.SerialWithoutOpening(device, serial) == UsbError::None &&
                          serial != identity.serial)) {
            refused = NotTheSame(device, serial, identity);
            continue;
        }
        if (const UsbError error = OpenAndIdentify(bus, device, handle, serial);
            error != UsbError::None) {
            refused = OpenFailure(bus, error, device, "cannot open");
            continue;
        }
        // A serial that could not be read is empty here, so it matches only an identity without
        // one.
        if (serial == identity.serial) {
            return Claim(bus, device, std::move(handle), std::move(serial));
        }
        refused = NotTheSame(device, serial, identity);
    }
    // A move comes before a refusal: when another device now sits on the old port, where the right
    // one went is the more useful answer.
    if (moved) {
        return *moved;
    }
    if (refused) {
        return *refused;
    }
    return Readiness{
        ORVUSB_EXT_NONE_FOUND,
        "the device this process was using (" + identity.Describe() + ") is not present" +
            (identity.serial.empty() ? std::string() : " on port " + identity.portPath)};
}

// `held` is the device this process already has open, or null.
std::variant<std::vector<ListedDevice>, Readiness>
ListSelectedDevices(UsbBus& bus, const UsbSelection& selection, const OpenedDevice* held) {
    std::vector<UsbDeviceInfo> present;
    if (const UsbError error = bus.List(present); error != UsbError::None) {
        return Readiness{ORVUSB_EXT_OPEN_FAILED,
                         "cannot list USB devices: " + std::string(UsbErrorText(error))};
    }
    std::vector<ListedDevice> listed;
    for (const UsbDeviceInfo& device : PipeDevices(present, selection)) {
        // Reported from what is already known, without a second open and claim that could collide
        // with the claim being held.
        if (held != nullptr && SameDevice(device, held->info)) {
            if (!selection.serial || held->serial == *selection.serial) {
                listed.push_back({device, held->serial, {ORVUSB_EXT_OK, {}}});
            }
            continue;
        }
        std::unique_ptr<UsbDeviceHandle> handle;
        std::string serial;
        if (const UsbError error = OpenAndIdentify(bus, device, handle, serial);
            error != UsbError::None) {
            // Its serial is unknown, so it may be the one asked for: show it with the reason.
            listed.push_back({device, {}, OpenFailure(bus, error, device, "cannot open")});
            continue;
        }
        // A device that opens but does not give its serial has an empty one and is left out when a
        // serial is asked for.
        if (selection.serial && serial != *selection.serial) {
            continue;
        }
        const PipeMap pipes = *FindPipes(device);
        // A trial claim, released at once: it shows whether the device could be used at this
        // moment. The handle closes at the end of the pass.
        if (const UsbError error = handle->Claim(pipes.interface); error != UsbError::None) {
            listed.push_back(
                {device, serial, OpenFailure(bus, error, device, "cannot claim its interface")});
            continue;
        }
        handle->Release(pipes.interface);
        listed.push_back({device, serial, {ORVUSB_EXT_OK, {}}});
    }
    return listed;
}

} // namespace orvusb
