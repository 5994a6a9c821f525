/*
 * Plays a USB bus from a list of scripted devices and logs every call as text. Listing gives each
 * present device its index in that list as key, opening turns the key into a handle, and the
 * handle looks its device up by that index on each call. Bus, handles and test share one state, so
 * a change the test makes to a device, such as unplugging it, reaches handles that are already
 * open. Transfers take their results from the device's queue in order.
 */
#include "FakeUsbBus.h"

#include <algorithm>

namespace orvusb::test {
namespace {

std::string Where(const UsbDeviceInfo& info) {
    return std::to_string(info.bus) + "." + std::to_string(info.address);
}

class FakeHandle final : public UsbDeviceHandle {
public:
    // The handle keeps an index and not a reference, because a reference would dangle if the test
    // made the device vector grow. The shared pointer keeps the state alive for the destructor's
    // log entry.
    FakeHandle(std::shared_ptr<FakeUsbState> state, std::size_t index)
        : m_state(std::move(state)), m_index(index) {}
    ~FakeHandle() override { m_state->calls.push_back("close " + Where(Device().info)); }

    UsbError ReadSerial(std::uint8_t, std::string& serial) override {
        m_state->calls.push_back("serial " + Where(Device().info));
        if (!Device().present) {
            return UsbError::NoDevice;
        }
        serial = Device().serial;
        return UsbError::None;
    }
    // Presence is not looked at here: the scripted claim error alone decides.
    UsbError Claim(std::uint8_t interface) override {
        m_state->calls.push_back("claim " + Where(Device().info) + " if" +
                                 std::to_string(interface));
        return Device().claimError;
    }
    void Release(std::uint8_t interface) override {
        m_state->calls.push_back("release " + Where(Device().info) + " if" +
                                 std::to_string(interface));
    }
    UsbError ClearHalt(std::uint8_t endpoint) override {
        char text[8];
        // Two hex digits are always written, so endpoint 0x81 is logged as "ep0x81", and the five
        // characters with the terminator fit the buffer.
        std::snprintf(text, sizeof text, "0x%02x", endpoint);
        m_state->calls.push_back("halt " + Where(Device().info) + " ep" + text);
        return UsbError::None;
    }
    UsbError Transfer(const UsbEndpointInfo& endpoint, std::uint8_t* data, int length,
                      unsigned timeout, int& transferred) override {
        RecordedTransfer record{endpoint.address, endpoint.attributes, length, timeout, {}};
        if (!endpoint.IsIn()) {
            record.out.assign(data, data + length);
        }
        // Recorded before the presence check, so a test also sees transfers tried on an unplugged
        // device. Such a transfer leaves the script untouched.
        m_state->transfers.push_back(record);
        FakeDevice& device = Device();
        if (!device.present) {
            transferred = 0;
            return UsbError::NoDevice;
        }
        // With no step queued, the defaults apply: success for the whole length.
        ScriptedTransfer step;
        if (!device.transfers.empty()) {
            step = device.transfers.front();
            device.transfers.pop_front();
        }
        // A scripted count is capped at the length asked for: 5 scripted for a request of 2
        // reports 2, while -1 reports 2 as well.
        transferred = step.transferred < 0 ? length : std::min(step.transferred, length);
        if (endpoint.IsIn()) {
            // If the script holds fewer bytes than it reports, only those are copied and the rest
            // of the caller's buffer stays as it was.
            const auto n =
                std::min<std::size_t>(step.in.size(), static_cast<std::size_t>(transferred));
            std::copy_n(step.in.begin(), n, data);
        }
        // The error comes back after count and data are set, so a step can fail and still deliver
        // part of its data.
        return step.error;
    }

private:
    FakeDevice& Device() { return m_state->devices[m_index]; }

    std::shared_ptr<FakeUsbState> m_state;
    std::size_t m_index;
};

} // namespace

// Matches the whole text, so "open 1.4" does not count "open 1.40".
int FakeUsbState::Count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

UsbError FakeUsbBus::List(std::vector<UsbDeviceInfo>& devices) {
    m_state->calls.push_back("list");
    // Cleared before the error check, so a failed listing leaves no devices from an earlier one.
    devices.clear();
    if (m_state->listError != UsbError::None) {
        return m_state->listError;
    }
    for (std::size_t i = 0; i < m_state->devices.size(); ++i) {
        if (m_state->devices[i].present) {
            UsbDeviceInfo info = m_state->devices[i].info;
            // The key is the index among all devices, absent ones included. With device 0
            // unplugged, device 1 is listed first but keeps key 1.
            info.key = i;
            devices.push_back(info);
        }
    }
    return UsbError::None;
}

UsbError FakeUsbBus::Open(const UsbDeviceInfo& device, std::unique_ptr<UsbDeviceHandle>& handle) {
    // A key outside the list throws std::out_of_range. Absence is tested before the scripted open
    // error, and either failure leaves the caller's handle unchanged.
    FakeDevice& fake = m_state->devices.at(device.key);
    m_state->calls.push_back("open " + Where(fake.info));
    if (!fake.present) {
        return UsbError::NoDevice;
    }
    if (fake.openError != UsbError::None) {
        return fake.openError;
    }
    handle = std::make_unique<FakeHandle>(m_state, device.key);
    return UsbError::None;
}

UsbError FakeUsbBus::SerialWithoutOpening(const UsbDeviceInfo& device, std::string& serial) {
    const FakeDevice& fake = m_state->devices.at(device.key);
    m_state->calls.push_back("peek " + Where(fake.info));
    serial = fake.present ? fake.serial : std::string();
    return fake.present ? UsbError::None : UsbError::NoDevice;
}

FakeDevice PipeDevice(std::uint8_t bus, std::uint8_t address, std::uint16_t product,
                      std::string serial) {
    FakeDevice device;
    device.info.bus = bus;
    device.info.address = address;
    device.info.vendor = 0xB464;
    device.info.product = product;
    device.info.serialIndex = 3;
    // In each pair the address comes first, with its top bit set for IN, and then the attributes,
    // where 2 means bulk.
    device.info.interfaces = {{0, {{0x81, 0x02}, {0x01, 0x02}, {0x82, 0x02}, {0x02, 0x02}}}};
    device.serial = std::move(serial);
    return device;
}

} // namespace orvusb::test
