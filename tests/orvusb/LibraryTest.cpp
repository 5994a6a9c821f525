// The shared library as a program sees it: settings, probe, reset and the emulator's hooks.
#include "OrvUSBDevAdvExt.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class Library : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"ORVUSB_DEVICE", "ORVUSB_EMULATOR_FLASH", "ORVUSB_EMULATOR_FAULTS"}) {
            ::unsetenv(name);
        }
        OrvUSBAdvExt_SetEmulatorSleep(nullptr, nullptr);
        OrvUSBAdvExt_Reset();
    }
    void TearDown() override { SetUp(); }

    static int Probe(std::string& reason) {
        char text[ORVUSB_EXT_REASON_SIZE];
        const int status = OrvUSBAdvExt_Probe(text, sizeof text);
        reason = text;
        return status;
    }
    // One finishing exchange; returns the four counts.
    static std::vector<unsigned> Finish(unsigned timeout = 1000) {
        unsigned char header[2] = {0x00, 0x03};
        unsigned char ack = 0;
        unsigned char frame[3] = {0x88, 0x00, 0x88};
        unsigned char echo[3] = {};
        return {OrvUSBAdv_WriteData(1, header, 2, 1000), OrvUSBAdv_ReadData(0, &ack, 1, 1000),
                OrvUSBAdv_WriteData(3, frame, 3, timeout), OrvUSBAdv_ReadData(2, echo, 3, timeout)};
    }
};

TEST_F(Library, EmulatorServesThePipesAndShowsWhatItSaw) {
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    std::string reason;
    EXPECT_EQ(Probe(reason), ORVUSB_EXT_OK);
    EXPECT_EQ(reason, "emulator");
    EXPECT_EQ(Finish(), (std::vector<unsigned>{2, 1, 3, 3}));

    OrvUSBAdvExt_EmulatorCounters counters{};
    ASSERT_EQ(OrvUSBAdvExt_GetEmulatorCounters(&counters), 1);
    EXPECT_EQ(counters.headers, 1u);
    EXPECT_EQ(counters.acks, 1u);
    EXPECT_EQ(counters.frames, 1u);
    EXPECT_EQ(counters.finishes, 1u);
    EXPECT_EQ(counters.echoes, 1u);
    EXPECT_EQ(counters.blocksStored, 0u);

    unsigned char flash[4] = {};
    EXPECT_EQ(OrvUSBAdvExt_ReadEmulatorFlash(16u * 1024 * 1024 - 4, flash, 4), 1);
    EXPECT_EQ(flash[3], 0xFF);
    EXPECT_EQ(OrvUSBAdvExt_ReadEmulatorFlash(16u * 1024 * 1024 - 3, flash, 4), 0);
    EXPECT_EQ(OrvUSBAdvExt_ReadEmulatorFlash(0xFFFFFFFFu, flash, 2), 0);
}

TEST_F(Library, EmulatorWaitsGoToTheInstalledClock) {
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    ::setenv("ORVUSB_EMULATOR_FAULTS", "noack@#1,timeout@#2", 1);
    std::vector<unsigned> waits;
    OrvUSBAdvExt_SetEmulatorSleep(
        [](void* context, unsigned milliseconds) {
            static_cast<std::vector<unsigned>*>(context)->push_back(milliseconds);
        },
        &waits);
    EXPECT_EQ(Finish(), (std::vector<unsigned>{2, 0, 0, 0}));
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(Finish(), (std::vector<unsigned>{2, 0, 0, 0}));
    EXPECT_EQ(waits, std::vector<unsigned>{1000});
    OrvUSBAdvExt_EmulatorCounters counters{};
    ASSERT_EQ(OrvUSBAdvExt_GetEmulatorCounters(&counters), 1);
    EXPECT_EQ(counters.faultsApplied, 2u);
    EXPECT_EQ(counters.acks, 0u);
}

TEST_F(Library, MalformedSettingsAreReportedAndEveryCallGivesZero) {
    const struct {
        const char* device;
        const char* faults;
        int status;
    } cases[] = {
        {"usb:b464", nullptr, ORVUSB_EXT_BAD_DEVICE_SETTING},
        {"", nullptr, ORVUSB_EXT_BAD_DEVICE_SETTING},
        {"emulator", "badsum", ORVUSB_EXT_BAD_EMULATOR_SETTING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        SetUp();
        ::setenv("ORVUSB_DEVICE", c.device, 1);
        if (c.faults != nullptr) {
            ::setenv("ORVUSB_EMULATOR_FAULTS", c.faults, 1);
        }
        std::string reason;
        EXPECT_EQ(Probe(reason), c.status);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Finish(), (std::vector<unsigned>{0, 0, 0, 0}));
        EXPECT_EQ(Finish(), (std::vector<unsigned>{0, 0, 0, 0}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "OrvUSBDevAdv: " + reason + "\n");
        OrvUSBAdvExt_EmulatorCounters counters{};
        EXPECT_EQ(OrvUSBAdvExt_GetEmulatorCounters(&counters), 0);
    }
}

TEST_F(Library, SettingsAreReadOnceUntilReset) {
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    std::string reason;
    ASSERT_EQ(Probe(reason), ORVUSB_EXT_OK);
    ::setenv("ORVUSB_DEVICE", "nonsense", 1);
    EXPECT_EQ(Probe(reason), ORVUSB_EXT_OK);
    OrvUSBAdvExt_Reset();
    EXPECT_EQ(Probe(reason), ORVUSB_EXT_BAD_DEVICE_SETTING);
    EXPECT_NE(reason.find("nonsense"), std::string::npos);
}

TEST_F(Library, BadArgumentsGetZeroAndCutReasons) {
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    EXPECT_EQ(OrvUSBAdv_WriteData(1, nullptr, 2, 1000), 0u);
    EXPECT_EQ(OrvUSBAdv_ReadData(2, nullptr, 3, 1000), 0u);
    char tiny[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(OrvUSBAdvExt_Probe(tiny, sizeof tiny), ORVUSB_EXT_OK);
    EXPECT_STREQ(tiny, "emu");
    EXPECT_EQ(OrvUSBAdvExt_Probe(nullptr, 0), ORVUSB_EXT_OK);
    EXPECT_EQ(OrvUSBAdvExt_GetEmulatorCounters(nullptr), 0);
}

TEST_F(Library, ListingRefusesAMalformedDeviceSetting) {
    ::setenv("ORVUSB_DEVICE", "usb:xyz", 1);
    char reason[ORVUSB_EXT_REASON_SIZE];
    EXPECT_EQ(OrvUSBAdvExt_ListDevices(nullptr, 0, reason, sizeof reason), -1);
    EXPECT_NE(std::string(reason).find("ORVUSB_DEVICE"), std::string::npos);
}

// Writes a block of 0x5A at block 1 and ends the process without a finishing frame.
[[noreturn]] void WriteBlockOneAndExit() {
    std::vector<unsigned char> frame(4100, 0x5A);
    frame[0] = 0x38;
    frame[1] = 0x00;
    frame[2] = 0x01;
    unsigned sum = 0;
    for (std::size_t i = 0; i < 4099; ++i) {
        sum += frame[i];
    }
    frame[4099] = static_cast<unsigned char>(sum);
    unsigned char header[2] = {0x10, 0x04};
    unsigned char ack = 0;
    std::vector<unsigned char> echo(4100);
    const bool whole = OrvUSBAdv_WriteData(1, header, 2, 1000) == 2 &&
                       OrvUSBAdv_ReadData(0, &ack, 1, 1000) == 1 &&
                       OrvUSBAdv_WriteData(3, frame.data(), 4100, 1000) == 4100 &&
                       OrvUSBAdv_ReadData(2, echo.data(), 4100, 1000) == 4100;
    std::exit(whole ? 0 : 1);
}

TEST_F(Library, EmulatorKeepsItsFlashWhenTheProcessEnds) {
    orvusb::test::TempDir dir;
    const std::string path = dir.File("flash.bin");
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    ::setenv("ORVUSB_EMULATOR_FLASH", path.c_str(), 1);
    EXPECT_EXIT(WriteBlockOneAndExit(), testing::ExitedWithCode(0), "");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 16u * 1024 * 1024);
    EXPECT_EQ(static_cast<unsigned char>(bytes[4095]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[4096]), 0x5A);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8191]), 0x5A);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8192]), 0xFF);
}

} // namespace
