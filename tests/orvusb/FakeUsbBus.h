// A USB bus of scripted devices for the USB backend's tests. The bus and its handles share one
// state that the test keeps, so the test can change the devices and see every call afterwards.
#pragma once

#include "orvusb/backends/usb/UsbBus.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace orvusb::test {

struct ScriptedTransfer {
    UsbError error = UsbError::None;
    int transferred = -1;         // -1: the whole length asked for
    std::vector<std::uint8_t> in; // data delivered by an IN transfer
};

struct FakeDevice {
    UsbDeviceInfo info;
    std::string serial;
    bool present = true;
    UsbError openError = UsbError::None;
    UsbError claimError = UsbError::None;
    std::deque<ScriptedTransfer> transfers; // what the next transfers do; empty: all succeed
};

struct RecordedTransfer {
    std::uint8_t endpoint;
    std::uint8_t attributes;
    int length;
    unsigned timeout;
    std::vector<std::uint8_t> out;
};

struct FakeUsbState {
    std::vector<FakeDevice> devices;
    UsbError listError = UsbError::None;
    // Calls in order, as text: "list", "open 1.4", "serial 1.4", "peek 1.4", "claim 1.4 if0",
    // "release 1.4 if0", "close 1.4", "halt 1.4 ep0x81", "refresh".
    std::vector<std::string> calls;
    std::vector<RecordedTransfer> transfers;

    int Count(const std::string& call) const;
};

class FakeUsbBus final : public UsbBus {
public:
    explicit FakeUsbBus(std::shared_ptr<FakeUsbState> state) : m_state(std::move(state)) {}
    UsbError List(std::vector<UsbDeviceInfo>& devices) override;
    UsbError Open(const UsbDeviceInfo& device, std::unique_ptr<UsbDeviceHandle>& handle) override;
    // As the system would tell it ("peek 1.4" among the calls): the device's serial, unopened.
    UsbError SerialWithoutOpening(const UsbDeviceInfo& device, std::string& serial) override;
    void Refresh() override { m_state->calls.push_back("refresh"); }

private:
    std::shared_ptr<FakeUsbState> m_state;
};

// A device of the family: vendor 0xB464, one interface with the four pipes as bulk endpoints.
FakeDevice PipeDevice(std::uint8_t bus, std::uint8_t address, std::uint16_t product = 0x0001,
                      std::string serial = "SN1");

} // namespace orvusb::test
