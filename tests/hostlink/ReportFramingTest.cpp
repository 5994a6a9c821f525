// Reports in both directions on nodes with and without report IDs: what reaches the kernel and
// what comes back must be what Windows' HID class hands over, byte 0 the report ID (0 when the
// descriptor declares none) and the lengths of the capability record.
#include "FakeHidraw.h"
#include "hid/Hid.h"
#include "kernel32/Kernel32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes DATA = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};

Bytes IdThenData(uint8_t id, const Bytes& data) {
    Bytes report(data.size() + 1, id);
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return report;
}

class ReportFraming : public ::testing::Test {
protected:
    // A node whose descriptor declares no report IDs, opened.
    HANDLE OpenUnnumbered() {
        FakeHidDevice& device = m_kernel.Add(0);
        device.descriptor = UnnumberedDescriptor();
        m_device = &device;
        return Open("/dev/hidraw0");
    }

    HANDLE Open(const std::string& path) {
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        m_opened.push_back(handle);
        return handle;
    }

    // Reads with a buffer of length bytes: the bytes read, or nothing with *error set when the
    // read failed.
    Bytes Read(HANDLE handle, DWORD length, DWORD* error = nullptr) {
        Bytes buffer(length == 0 ? 1 : length, 0xEE);
        DWORD got = 0;
        if (!ReadFile(handle, buffer.data(), length, &got, nullptr)) {
            if (error != nullptr) {
                *error = GetLastError();
            }
            return {};
        }
        if (error != nullptr) {
            *error = 0;
        }
        buffer.resize(got);
        return buffer;
    }

    void TearDown() override {
        for (HANDLE handle : m_opened) {
            CloseHandle(handle);
        }
    }

    FakeHidraw m_kernel;
    FakeHidDevice* m_device = nullptr;
    std::vector<HANDLE> m_opened;
};

TEST_F(ReportFraming, ReadsWithoutReportIdsGetTheZeroIdByteInFront) {
    HANDLE handle = OpenUnnumbered();
    m_device->inputQueue = {DATA, DATA, {0x01, 0x02}};
    // hidraw delivers the 8 data bytes alone; the ninth byte of the buffer is where they end.
    EXPECT_EQ(Read(handle, 9), IdThenData(0, DATA));
    EXPECT_EQ(m_kernel.readLengths.back(), 8u);
    EXPECT_EQ(Read(handle, 64), IdThenData(0, DATA)); // a longer buffer: still one report
    // A report that came short is handed over at the report's length, its end zero.
    EXPECT_EQ(Read(handle, 9), (Bytes{0x00, 0x01, 0x02, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ReportFraming, EveryInputReportComesAtTheInputReportLengthZeroPadded) {
    m_kernel.Add(0).descriptor = MixedLengthDescriptor();
    const Bytes shortReport = IdThenData(2, Bytes(7, 0x22));
    const Bytes longReport = IdThenData(1, Bytes(63, 0x11));
    m_kernel.Device("/dev/hidraw0").inputQueue = {shortReport, longReport, shortReport};
    HANDLE handle = Open("/dev/hidraw0");
    Bytes padded = shortReport;
    padded.resize(64, 0);
    EXPECT_EQ(Read(handle, 64), padded);
    EXPECT_EQ(Read(handle, 64), longReport);
    EXPECT_EQ(Read(handle, 100), padded) << "a longer buffer gets the report's length too";
}

// What a set call sends for each length a script may pass: the capability record's length,
// never more, and nothing at all for a shorter buffer.
TEST_F(ReportFraming, SetReportsTakeExactlyTheRecordsLength) {
    m_kernel.Add(0).descriptor = MixedLengthDescriptor(); // output 8, feature 9
    m_kernel.Add(1).descriptor = VendorDescriptor(8);     // no output report
    HANDLE mixed = Open("/dev/hidraw0");
    HANDLE noOutput = Open("/dev/hidraw1");
    Bytes data(MAX_HIDRAW_REPORT_LENGTH + 1);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    using Transfer = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);
    const struct {
        const char* what;
        Transfer call;
        HANDLE handle;
        ULONG length;
        size_t sent; // 0: the call fails with ERROR_INVALID_PARAMETER, nothing sent
    } cases[] = {
        {"feature, one byte short", HidD_SetFeature, mixed, 8, 0},
        {"feature, the length", HidD_SetFeature, mixed, 9, 9},
        {"feature, longer", HidD_SetFeature, mixed, 12, 9},
        {"feature, longer than hidraw carries", HidD_SetFeature, mixed, 16384, 9},
        {"output, one byte short", HidD_SetOutputReport, mixed, 7, 0},
        {"output, the length", HidD_SetOutputReport, mixed, 8, 8},
        {"output, longer", HidD_SetOutputReport, mixed, 64, 8},
        {"output, on a node without one", HidD_SetOutputReport, noOutput, 9, 0},
    };
    for (const auto& c : cases) {
        for (FakeHidDevice* device :
             {&m_kernel.Device("/dev/hidraw0"), &m_kernel.Device("/dev/hidraw1")}) {
            device->sentFeatures.clear();
            device->sentOutputs.clear();
        }
        FakeHidDevice& device =
            m_kernel.Device(c.handle == mixed ? "/dev/hidraw0" : "/dev/hidraw1");
        const bool ok = c.call(c.handle, data.data(), c.length);
        const auto& sent = c.call == HidD_SetFeature ? device.sentFeatures : device.sentOutputs;
        if (c.sent == 0) {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
            EXPECT_TRUE(sent.empty()) << c.what;
        } else {
            EXPECT_TRUE(ok) << c.what;
            EXPECT_EQ(sent, std::vector<Bytes>{Bytes(data.begin(), data.begin() + c.sent)})
                << c.what;
        }
    }
}

TEST_F(ReportFraming, ReadsWithReportIdsPassTheKernelsIdThrough) {
    m_kernel.Add(0).descriptor = VendorDescriptor(8);
    m_kernel.Device("/dev/hidraw0").inputQueue = {IdThenData(2, DATA)};
    HANDLE handle = Open("/dev/hidraw0");
    EXPECT_EQ(Read(handle, 9), IdThenData(2, DATA));
    EXPECT_EQ(m_kernel.readLengths.back(), 9u);
}

TEST_F(ReportFraming, ABufferThatCannotHoldAReportIsRefusedAndLosesNothing) {
    m_kernel.Add(1).descriptor = VendorDescriptor(63); // 64 with the ID
    m_kernel.Device("/dev/hidraw1").inputQueue = {IdThenData(1, Bytes(63, 0x11))};
    HANDLE numbered = Open("/dev/hidraw1");
    HANDLE unnumbered = OpenUnnumbered();
    m_device->inputQueue = {DATA};
    const struct {
        HANDLE handle;
        DWORD length;
    } cases[] = {{unnumbered, 0}, {unnumbered, 1}, {unnumbered, 8}, {numbered, 0}, {numbered, 63}};
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(Read(c.handle, c.length, &error), Bytes{}) << c.length;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_USER_BUFFER)) << c.length;
    }
    EXPECT_EQ(m_kernel.reads, 0u) << "no report may be taken off the queue";
    EXPECT_EQ(Read(unnumbered, 9), IdThenData(0, DATA));
    EXPECT_EQ(Read(numbered, 64).size(), 64u);
}

TEST_F(ReportFraming, ControlTransfersWithoutReportIdsCarryTheZeroByteBothWays) {
    HANDLE handle = OpenUnnumbered();
    // hidraw's ioctls give what the USB driver answers: the 0 in front of the device's data.
    m_device->featureReports[0] = IdThenData(0, DATA);
    m_device->inputReports[0] = IdThenData(0, DATA);

    Bytes feature(9, 0);
    ASSERT_TRUE(HidD_GetFeature(handle, feature.data(), 9));
    EXPECT_EQ(feature, IdThenData(0, DATA));
    Bytes input(9, 0);
    ASSERT_TRUE(HidD_GetInputReport(handle, input.data(), 9));
    EXPECT_EQ(input, IdThenData(0, DATA));

    // And they take the report number first, which the USB driver leaves off the wire.
    Bytes sent = IdThenData(0, DATA);
    ASSERT_TRUE(HidD_SetFeature(handle, sent.data(), 9));
    ASSERT_TRUE(HidD_SetOutputReport(handle, sent.data(), 9));
    EXPECT_EQ(m_device->sentFeatures, std::vector<Bytes>{sent});
    EXPECT_EQ(m_device->sentOutputs, std::vector<Bytes>{sent});
}

TEST_F(ReportFraming, ANodeWhoseDescriptorCannotBeReadOrParsedFailsTheReadWithoutReading) {
    m_kernel.Add(1).descriptor = {0xC0}; // an end without a collection
    m_kernel.Device("/dev/hidraw1").inputQueue = {DATA};
    HANDLE broken = Open("/dev/hidraw1");
    HANDLE gone = OpenUnnumbered();
    m_device->inputQueue = {DATA};
    m_kernel.Unplug("/dev/hidraw0"); // before the first read asked for the descriptor
    DWORD error = 0;
    EXPECT_EQ(Read(broken, 64, &error), Bytes{});
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(Read(gone, 9, &error), Bytes{});
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(m_kernel.reads, 0u);
}

} // namespace
