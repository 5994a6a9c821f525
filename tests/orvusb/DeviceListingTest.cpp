// Which devices a setting names, and the form each is given, on a fake bus.
#include "orvusb/core/DeviceListing.h"
#include "FakeUsbBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orvusb {
namespace {

using test::FakeUsbBus;
using test::FakeUsbState;
using test::PipeDevice;

class DeviceListing : public testing::Test {
protected:
    void SetUp() override {
        m_state = std::make_shared<FakeUsbState>();
        Add(1, 2, "1-1", "KF-A");
        Add(1, 3, "1-2", "KF-SAME");
        Add(2, 2, "2-1", "KF-SAME");
        Add(2, 5, "2-4.3", "");
    }
    void Add(std::uint8_t bus, std::uint8_t address, const char* port, const char* serial) {
        auto device = PipeDevice(bus, address, 0x0001, serial);
        device.info.portPath = port;
        if (*serial == '\0') {
            device.info.serialIndex = 0;
        }
        m_state->devices.push_back(device);
    }
    std::vector<std::string> Settings(const char* setting) {
        const DeviceList list = ParseDeviceList(std::string_view(setting));
        EXPECT_TRUE(std::holds_alternative<std::vector<DeviceForm>>(list));
        auto named = NameDevices(
            std::get<std::vector<DeviceForm>>(list),
            [&](std::string&) { return std::make_unique<FakeUsbBus>(m_state); }, nullptr, nullptr);
        EXPECT_TRUE(std::holds_alternative<std::vector<NamedDevice>>(named));
        std::vector<std::string> settings;
        for (const NamedDevice& device : std::get<std::vector<NamedDevice>>(named)) {
            settings.push_back(device.setting + (device.device.readiness.status == ORVUSB_EXT_OK
                                                     ? ""
                                                     : " unusable"));
        }
        return settings;
    }

    std::shared_ptr<FakeUsbState> m_state;
};

TEST_F(DeviceListing, EachDeviceGetsTheFormThatNamesItAlone) {
    const struct {
        const char* setting;
        std::vector<std::string> named;
    } cases[] = {
        // A shared serial names neither device: both get their port.
        {"usb", {"usb:b464:0001:KF-A", "usb@1-2", "usb@2-1", "usb@2-4.3"}},
        {"usb:b464:0001:KF-SAME", {"usb@1-2", "usb@2-1"}},
        {"usb:b464:0002", {}},
        {"usb@2-4.3", {"usb@2-4.3"}},
        {"usb@1-1", {"usb:b464:0001:KF-A"}},
        {"usb@9-9", {}},
        // In the order of the forms, each device once.
        {"usb@2-1;usb@1-1;usb", {"usb@2-1", "usb:b464:0001:KF-A", "usb@1-2", "usb@2-4.3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(Settings(c.setting), c.named);
    }
}

TEST_F(DeviceListing, EmulatedDevicesAreCheckedWithoutStarting) {
    testsupport::TempDir dir;
    const std::string good = (dir.Path() / "good.bin").string();
    const std::string small = (dir.Path() / "small.bin").string();
    std::ofstream(small) << "not a flash";
    const std::string nowhere = (dir.Path() / "no-such-folder" / "f.bin").string();
    const std::string setting = "emulator:" + good + ";emulator+badsum@3766x6:" + small +
                                ";emulator:" + nowhere + ";usb@1-1;emulator:" + good;
    EXPECT_EQ(Settings(setting.c_str()),
              (std::vector<std::string>{
                  "emulator:" + good, "emulator+badsum@3766x6:" + small + " unusable",
                  "emulator:" + nowhere + " unusable", "usb:b464:0001:KF-A"}));
    EXPECT_FALSE(std::filesystem::exists(good)) << "a listing creates no flash file";
}

} // namespace
} // namespace orvusb
