/*
 * Turns notifications that name a device by its symbolic link into queued events. Notify parses
 * the link, remembers the device by its port and queues the event under m_mutex, then wakes the
 * loop; Receive empties that queue on the loop's side. ListAt later uses the remembered device to
 * turn a "usb@PORT" setting into a listing by vendor and product, narrowed by serial.
 */
#include "cli/station/NotifiedArrivals.h"

#include <cctype>
#include <cstdio>

namespace cli {

namespace {

constexpr unsigned FAMILY_VENDOR = 0xB464;

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// The four hexadecimal digits after `field` in the link's first part ("vid_b464&pid_0001").
std::optional<unsigned> HexAfter(const std::string& lower, std::string_view field) {
    const size_t at = lower.find(field);
    if (at == std::string::npos || at + field.size() + 4 > lower.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : lower.substr(at + field.size(), 4)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : c - 'a' + 10);
    }
    return value;
}

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

bool SameText(std::string_view a, std::string_view b) {
    return Lower(a) == Lower(b);
}

} // namespace

std::optional<InterfaceDevice> DeviceOfInterface(std::string_view link) {
    // \\?\USB#VID_vvvv&PID_pppp#INSTANCE#{class}
    for (std::string_view prefix : {"\\\\?\\", "\\??\\"}) {
        if (link.substr(0, prefix.size()) == prefix) {
            link.remove_prefix(prefix.size());
        }
    }
    // A missing '#' carries npos through to the third search, so one test covers them all. In
    // "USB#VID_B464&PID_0001#KF-A#{...}" the marks are at 3, 21 and 26, which leaves the 17
    // characters of the IDs and "KF-A".
    const size_t first = link.find('#');
    const size_t second = first == std::string_view::npos ? first : link.find('#', first + 1);
    const size_t third = second == std::string_view::npos ? second : link.find('#', second + 1);
    if (third == std::string_view::npos || !SameText(link.substr(0, first), "usb")) {
        return std::nullopt;
    }
    const std::string ids = Lower(link.substr(first + 1, second - first - 1));
    const std::optional<unsigned> vendor = HexAfter(ids, "vid_");
    const std::optional<unsigned> product = HexAfter(ids, "pid_");
    InterfaceDevice device;
    device.instance = std::string(link.substr(second + 1, third - second - 1));
    if (!vendor || !product || device.instance.empty()) {
        return std::nullopt;
    }
    device.vendor = *vendor;
    device.product = *product;
    // The system names a device without a serial by where it is ("5&2a3b1c&0&3").
    device.hasSerial = device.instance.find('&') == std::string::npos;
    return device;
}

NotifiedArrivals::NotifiedArrivals(const char* source, Lister list)
    : m_source(source), m_list(std::move(list)) {}

void NotifiedArrivals::Notify(bool arrived, std::string_view symbolicLink) {
    const std::optional<InterfaceDevice> device = DeviceOfInterface(symbolicLink);
    if (!device || device->vendor != FAMILY_VENDOR) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // The port is lower-cased so that two spellings of one link share an entry, while the
        // serial keeps the link's own case.
        const std::string port = Lower(device->instance);
        m_devices[port] = *device;
        m_events.push_back({arrived, port, device->hasSerial ? device->instance : std::string()});
    }
    // Posted after the event is queued: a Receive that found the queue empty and cleared the
    // wake-up just before cannot swallow this one.
    m_wake.Post();
}

std::optional<DeviceEvent> NotifiedArrivals::Receive() {
    std::lock_guard lock(m_mutex);
    if (m_events.empty()) {
        // Cleared under the lock and on an empty queue, so Fd() stays readable while events wait.
        m_wake.Clear();
        return std::nullopt;
    }
    DeviceEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

ListedDevices NotifiedArrivals::ListAt(const std::string& setting) {
    InterfaceDevice device;
    {
        std::lock_guard lock(m_mutex);
        const auto known =
            setting.rfind("usb@", 0) == 0 ? m_devices.find(setting.substr(4)) : m_devices.end();
        if (known == m_devices.end()) {
            return m_list(setting);
        }
        // Copied so that the listing below runs without the lock and does not hold up Notify.
        device = known->second;
    }
    std::string ids = "usb:";
    ids += Hex4(device.vendor);
    ids += ':';
    ids += Hex4(device.product);
    ListedDevices listed = m_list(ids);
    // The link may spell the serial in other letters' case than the device does.
    std::erase_if(listed.devices, [&](const OrvUSBAdvExt_DeviceInfo& found) {
        return device.hasSerial ? !SameText(found.serial, device.instance)
                                : found.serial[0] != '\0';
    });
    return listed;
}

} // namespace cli
