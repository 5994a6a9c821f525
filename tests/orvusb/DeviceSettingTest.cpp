#include "orvusb/core/DeviceSetting.h"

#include <gtest/gtest.h>

namespace orvusb {
namespace {

EmulatorSelection OwnEmulator(std::string flash, std::string faults = {}) {
    return EmulatorSelection{std::move(flash), std::move(faults)};
}

TEST(DeviceSetting, ReadsEveryFormAndWritesItBack) {
    const struct {
        std::optional<std::string_view> value;
        DeviceSetting expected;
        const char* written; // FormatDeviceForm of the result; null: the value itself
    } cases[] = {
        {std::nullopt, UsbSelection{}, "usb"},
        {"usb", UsbSelection{}, nullptr},
        {"usb:b464:0001", UsbSelection{0xB464, 0x0001}, nullptr},
        {"usb:B464:ABCD", UsbSelection{0xB464, 0xABCD}, "usb:b464:abcd"},
        {"usb:1234:5678:SN-01", UsbSelection{0x1234, 0x5678, "SN-01"}, nullptr},
        {"usb:b464:0001:a:b", UsbSelection{0xB464, 0x0001, "a:b"}, nullptr},
        {"usb@1-4", UsbSelection::AtPort("1-4"), nullptr},
        {"usb@12-4.2.255", UsbSelection::AtPort("12-4.2.255"), nullptr},
        {"emulator", EmulatorSelection{}, nullptr},
        {"emulator:1", OwnEmulator("1"), nullptr},
        {"emulator:/tmp/a b:c.bin", OwnEmulator("/tmp/a b:c.bin"), nullptr},
        {"emulator+badsum@3766x6:/tmp/f", OwnEmulator("/tmp/f", "badsum@3766x6"), nullptr},
        {"emulator+noack@#5,shortframe@12x6:f:g", OwnEmulator("f:g", "noack@#5,shortframe@12x6"),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const DeviceSetting setting = ParseDeviceSetting(c.value);
        ASSERT_EQ(setting.index(), c.expected.index())
            << (std::holds_alternative<DeviceSettingError>(setting)
                    ? std::get<DeviceSettingError>(setting).message
                    : "");
        DeviceForm form;
        if (const auto* usb = std::get_if<UsbSelection>(&setting)) {
            EXPECT_EQ(*usb, std::get<UsbSelection>(c.expected));
            form = *usb;
        } else {
            EXPECT_EQ(std::get<EmulatorSelection>(setting),
                      std::get<EmulatorSelection>(c.expected));
            form = std::get<EmulatorSelection>(setting);
        }
        EXPECT_EQ(FormatDeviceForm(form), c.written ? c.written : std::string(*c.value));
    }
}

TEST(DeviceSetting, RefusesMalformedValuesWithOneLine) {
    for (const char* value : {"",
                              "USB",
                              "usb:",
                              "usb:b464",
                              "usb:b464:",
                              "usb:b464:001",
                              "usb:b464:00001",
                              "usb:b46g:0001",
                              "usb:b464-0001",
                              "usb:b464:0001:",
                              "usb:b464:0001x",
                              "Emulator",
                              " usb",
                              "hid",
                              "usb@",
                              "usb@1",
                              "usb@1-",
                              "usb@0-1",
                              "usb@1-0",
                              "usb@1-01",
                              "usb@1-4.",
                              "usb@1-4..2",
                              "usb@1-256",
                              "usb@a-1",
                              "usb@1-1.2.3.4.5.6.7.8",
                              "usb@1-4 ",
                              "emulator:",
                              "emulator+",
                              "emulator+:f",
                              "emulator+badsum@3766",
                              "emulator+nosuch@1:f",
                              "emulator+badsum@1x0:f",
                              "emulatorx",
                              "usb;",
                              ";usb",
                              "usb;;emulator",
                              "usb;hid"}) {
        SCOPED_TRACE(value);
        const DeviceSetting setting = ParseDeviceSetting(std::string_view(value));
        ASSERT_TRUE(std::holds_alternative<DeviceSettingError>(setting));
        const std::string& message = std::get<DeviceSettingError>(setting).message;
        EXPECT_EQ(message.rfind("ORVUSB_DEVICE=\"" + std::string(value) + "\"", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(DeviceSetting, AListNamesSeveralDevicesButThePipeCallsTakeOne) {
    const DeviceList list = ParseDeviceList("emulator:a.bin;usb@1-2;emulator+noack@#1:b.bin");
    ASSERT_TRUE(std::holds_alternative<std::vector<DeviceForm>>(list));
    const auto& forms = std::get<std::vector<DeviceForm>>(list);
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(std::get<EmulatorSelection>(forms[0]), OwnEmulator("a.bin"));
    EXPECT_EQ(std::get<UsbSelection>(forms[1]), UsbSelection::AtPort("1-2"));
    EXPECT_EQ(std::get<EmulatorSelection>(forms[2]), OwnEmulator("b.bin", "noack@#1"));

    const DeviceSetting one = ParseDeviceSetting("emulator:a.bin;usb@1-2");
    ASSERT_TRUE(std::holds_alternative<DeviceSettingError>(one));
    EXPECT_NE(std::get<DeviceSettingError>(one).message.find("names 2 devices"), std::string::npos);

    const DeviceList bad = ParseDeviceList("emulator:a.bin;usb@x");
    ASSERT_TRUE(std::holds_alternative<DeviceSettingError>(bad));
    EXPECT_NE(std::get<DeviceSettingError>(bad).message.find("the form \"usb@x\""),
              std::string::npos);
}

TEST(DeviceSetting, AFlashFileNameHoldingTheListSeparatorIsToldSo) {
    const struct {
        const char* value;
        const char* said; // nullptr: the message of a malformed form instead
    } cases[] = {
        {"emulator:/tmp/a;b.bin", "(\"b.bin\" after \"/tmp/a\" is no device form)"},
        {"emulator+noack@#1:/tmp/x;y;z.bin", "(\"y\" after \"/tmp/x\" is no device form)"},
        {"usb;emulator:dev 2;copy.bin", "(\"copy.bin\" after \"dev 2\" is no device form)"},
        {"emulator:/tmp/a;", "(\"\" after \"/tmp/a\" is no device form)"},
        {"emulator:a.bin;usb@x", nullptr},
        {"emulator;b.bin", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const DeviceList list = ParseDeviceList(std::string_view(c.value));
        ASSERT_TRUE(std::holds_alternative<DeviceSettingError>(list));
        const std::string& message = std::get<DeviceSettingError>(list).message;
        EXPECT_EQ(message.rfind("ORVUSB_DEVICE=\"" + std::string(c.value) + "\"", 0), 0u)
            << message;
        const bool told = message.find("a flash file's name cannot hold ';', which separates the "
                                       "device forms of a list") != std::string::npos;
        EXPECT_EQ(told, c.said != nullptr) << message;
        if (c.said != nullptr) {
            EXPECT_NE(message.find(c.said), std::string::npos) << message;
        }
    }
}

TEST(DeviceSetting, ADeviceIsNamedByItsSerialOnlyWhereTheSerialIsItsOwn) {
    EXPECT_EQ(UsbDeviceFormOf(0xB464, 0x0001, "KF-1", "1-4.2", false), "usb:b464:0001:KF-1");
    EXPECT_EQ(UsbDeviceFormOf(0xB464, 0x0001, "KF-1", "1-4.2", true), "usb@1-4.2");
    EXPECT_EQ(UsbDeviceFormOf(0xB464, 0x0001, "", "2-1", false), "usb@2-1");
    // A serial that could not stand in a list or on a command line as one word.
    EXPECT_EQ(UsbDeviceFormOf(0xB464, 0x0001, "A;B", "2-1", false), "usb@2-1");
    EXPECT_EQ(UsbDeviceFormOf(0xB464, 0x0001, "A B", "2-1", false), "usb@2-1");
}

} // namespace
} // namespace orvusb
