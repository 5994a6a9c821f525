#include "DeviceSetting.h"

#include <gtest/gtest.h>

namespace orvusb {
namespace {

TEST(DeviceSetting, ReadsEveryForm) {
    const struct {
        std::optional<std::string_view> value;
        DeviceSetting expected;
    } cases[] = {
        {std::nullopt, UsbSelection{}},
        {"usb", UsbSelection{}},
        {"usb:b464:0001", UsbSelection{0xB464, 0x0001, std::nullopt}},
        {"usb:B464:ABCD", UsbSelection{0xB464, 0xABCD, std::nullopt}},
        {"usb:1234:5678:SN-01", UsbSelection{0x1234, 0x5678, "SN-01"}},
        {"usb:b464:0001:a:b", UsbSelection{0xB464, 0x0001, "a:b"}},
        {"emulator", EmulatorSelection{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const DeviceSetting setting = ParseDeviceSetting(c.value);
        ASSERT_EQ(setting.index(), c.expected.index());
        if (const auto* usb = std::get_if<UsbSelection>(&setting)) {
            EXPECT_EQ(*usb, std::get<UsbSelection>(c.expected));
        }
    }
}

TEST(DeviceSetting, RefusesMalformedValues) {
    for (const char* value : {"", "USB", "usb:", "usb:b464", "usb:b464:", "usb:b464:001",
                              "usb:b464:00001", "usb:b46g:0001", "usb:b464-0001", "usb:b464:0001:",
                              "usb:b464:0001x", "emulator:1", "Emulator", " usb", "hid"}) {
        SCOPED_TRACE(value);
        const DeviceSetting setting = ParseDeviceSetting(std::string_view(value));
        ASSERT_TRUE(std::holds_alternative<DeviceSettingError>(setting));
        EXPECT_NE(std::get<DeviceSettingError>(setting).message.find("ORVUSB_DEVICE"),
                  std::string::npos);
    }
}

} // namespace
} // namespace orvusb
