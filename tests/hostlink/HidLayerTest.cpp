// The set-up and HID library calls over fake hidraw nodes.
#include "FakeHidraw.h"
#include "hid/Hid.h"
#include "hostlink/HidInterfaceWalk.h"
#include "hostlink/HostlinkStreams.h"
#include "kernel32/Kernel32.h"
#include "setupapi/SetupApi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/hidraw.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>

namespace {

// Opens with share mode 0, so a node still held by an earlier handle is refused; tests close what
// they open before listing it again.
HANDLE Open(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// Answers Next each time so that the walk goes to its end. The walk has to report success even
// when it leaves nodes out, and callers may look at GetLastError after it.
std::vector<std::string> ListedPaths() {
    std::vector<std::string> paths;
    EXPECT_TRUE(WalkHidInterfaces([&](HANDLE, const char* path, const HIDD_ATTRIBUTES&) {
        paths.emplace_back(path);
        return WalkVerdict::Next;
    }));
    return paths;
}

TEST(SetupDi, EnumeratesNodesAndAsksForTheDetailSizeFirst) {
    FakeHidraw kernel;
    kernel.Add(2);
    kernel.Add(10);
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set =
        SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_DEVICE_INFO_SET);
    SP_DEVICE_INTERFACE_DATA data;
    std::memset(&data, 0, sizeof data);
    // The size of the record in its 32-bit layout: 4 for cbSize, 16 for the GUID, 4 for the flags
    // and 4 for the reserved field.
    data.cbSize = 28;
    std::vector<std::string> paths;
    DWORD index = 0;
    // The loop ends on any failure, so the error is checked right after it to tell the end of the
    // list from a real fault.
    while (SetupDiEnumDeviceInterfaces(set, nullptr, &hid, index++, &data)) {
        DWORD required = 0;
        // This call is meant to fail: without a buffer it can only report the size needed.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        // Allocated as bytes because the record ends in a path of varying length and cannot be
        // declared with its full size.
        std::vector<uint8_t> block(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
        detail->cbSize = 8; // the 64-bit size is not the one the record is laid out for
        EXPECT_FALSE(
            SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
        // 4 bytes of cbSize and one character of DevicePath, without padding. The same buffer that
        // was just refused is now accepted, so cbSize alone made the difference.
        detail->cbSize = 5;
        EXPECT_TRUE(
            SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
        paths.emplace_back(detail->DevicePath);
        // For /dev/hidraw2 that is 4 + 12 + 1 = 17, the last byte being the NUL.
        EXPECT_EQ(required, 4 + paths.back().size() + 1);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    // The order is the lister's own; sorting the paths as text would put hidraw10 before hidraw2.
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw10"}));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    kernel.listFails = true;
    EXPECT_EQ(SetupDiGetClassDevsA(&hid, nullptr, nullptr, 0x12), INVALID_DEVICE_INFO_SET);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(SetupDi, OtherClassesAreEmpty) {
    FakeHidraw kernel;
    kernel.Add(0);
    GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    HDEVINFO set = SetupDiGetClassDevsA(&other, nullptr, nullptr, 0x12);
    // A class the layer does not serve gives a valid set with nothing in it, so callers end at the
    // first enumeration and must still destroy the set.
    ASSERT_NE(set, INVALID_DEVICE_INFO_SET);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = 28;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &other, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);
}

TEST(InterfaceWalk, LeavesOutHeldAndGoneDevices) {
    FakeHidraw kernel;
    kernel.Add(0);
    kernel.Add(1);
    kernel.Add(2);
    // Held by this same process, which is enough: the walk's own open is refused by the exclusive
    // claim, and the node is passed over without failing the walk.
    HANDLE held = Open("/dev/hidraw1");
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    kernel.Unplug("/dev/hidraw2");
    EXPECT_EQ(ListedPaths(), (std::vector<std::string>{"/dev/hidraw0"}));
    CloseHandle(held);
    // Closing the handle brings hidraw1 back, while the unplugged hidraw2 stays out.
    EXPECT_EQ(ListedPaths(), (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw1"}));
}

// What the module's error stream received while run() ran.
template <typename Run> std::string ErrorsOf(Run run) {
    FILE* capture = std::tmpfile();
    SetHostlinkErrors(capture);
    run();
    // Takes the stream away from the module before it is read and closed here, so that nothing is
    // written to a closed file later.
    SetHostlinkErrors(nullptr);
    // Besides going back to the start, this is the positioning call that C demands between writing
    // to a stream and reading from it.
    std::rewind(capture);
    std::string text;
    // c is an int so that a byte of 0xFF is not mistaken for EOF.
    for (int c; (c = std::fgetc(capture)) != EOF;) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(capture);
    return text;
}

TEST(InterfaceWalk, TellsOnceOfAFamilyNodeTheUserMayNotOpenAndGoesOn) {
    FakeHidraw kernel;
    // Refused for lack of rights just like hidraw3, but of another vendor, so nothing may be said
    // about it. The fake gives out the vendor in the uevent record even when the node cannot be
    // opened.
    FakeHidDevice& foreign = kernel.Add(0); // another vendor's node, as a keyboard's is
    foreign.vendor = 0x046D;
    foreign.openErrno = EACCES;
    FakeHidDevice& refused = kernel.Add(3);
    refused.vendor = 0xB464;
    refused.openErrno = EACCES;
    FakeHidDevice& held = kernel.Add(4); // another program's: not a matter of rights
    held.vendor = 0xB464;
    held.openErrno = EBUSY;
    kernel.Add(5).vendor = 0xB464;

    std::vector<std::string> paths;
    DWORD error = 0;
    std::string told = ErrorsOf([&] {
        paths = ListedPaths();
        // Read inside the callback, straight after the walk, before the stream calls in ErrorsOf
        // get a chance to change it.
        error = GetLastError();
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/hidraw5"}));
    // The walk succeeds and still leaves this error behind, which lets a caller learn that a
    // device was there but out of reach.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(told, "hostlink: /dev/hidraw3 (a device of vendor 0xB464) cannot be opened: "
                    "permission denied (error 5); install the udev rule " HOSTLINK_TEST_UDEV_RULE
                    " and re-plug the device\n");

    // Said once: a script that polls for its device is not flooded.
    EXPECT_EQ(ErrorsOf([&] { paths = ListedPaths(); }), "");
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/hidraw5"}));

    // The rights are there now, as after installing the rule, and hidraw3 is listed in its place
    // without a restart.
    refused.openErrno = 0;
    EXPECT_EQ(ErrorsOf([&] { paths = ListedPaths(); }), "");
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/hidraw3", "/dev/hidraw5"}));
    // hidraw0 is still refused with EACCES at this point, so another vendor's node must not leave
    // the access error behind.
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(HidD, AttributesFromRawInfo) {
    FakeHidraw kernel;
    FakeHidDevice& device = kernel.Add(0);
    device.vendor = 0xB464;
    device.product = 0x0001;
    HANDLE handle = Open("/dev/hidraw0");
    HIDD_ATTRIBUTES attributes{};
    ASSERT_TRUE(HidD_GetAttributes(handle, &attributes));
    // The fake stores this ID in a signed field, as hidraw does, so the comparison also catches a
    // value that was widened with its sign.
    EXPECT_EQ(attributes.VendorID, 0xB464);
    EXPECT_EQ(attributes.ProductID, 0x0001);
    EXPECT_EQ(attributes.Size, sizeof attributes);
    CloseHandle(handle);
    EXPECT_FALSE(HidD_GetAttributes(handle, &attributes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HidD, SerialNumberUtf8BecomesUtf16) {
    const struct {
        const char* uniq;
        std::u16string expected;
    } cases[] = {
        {"SN-0042", u"SN-0042"},
        {"Caf\xC3\xA9", u"Caf\u00E9"},
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
        {"A\xF0\x9F\x98\x80Z", u"A\U0001F600Z"}, // beyond the BMP: a surrogate pair
        {"bad\xC3(", u"bad\uFFFD("},
    };
    // In the last case 0xC3 announces a second byte, but the parenthesis cannot be one. The lone
    // byte becomes U+FFFD and the parenthesis is kept. U+1F600 has to come out as the pair D83D
    // DE00.
    for (const auto& c : cases) {
        FakeHidraw kernel;
        kernel.Add(0).uniq = c.uniq;
        HANDLE handle = Open("/dev/hidraw0");
        char16_t buffer[512];
        // Filled with nonzero bytes because the comparison below reads up to the first zero unit;
        // a terminator that was not written would show as trailing 0xAAAA units.
        std::memset(buffer, 0xAA, sizeof buffer);
        ASSERT_TRUE(HidD_GetSerialNumberString(handle, buffer, sizeof buffer)) << c.uniq;
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.uniq;
        CloseHandle(handle);
    }
}

TEST(HidD, SerialNumberMissingOrTooLong) {
    FakeHidraw kernel;
    kernel.Add(0);
    kernel.Add(1).uniq = "ABCDEFGH";
    HANDLE none = Open("/dev/hidraw0");
    HANDLE some = Open("/dev/hidraw1");
    // The length is passed in bytes: 8 units are 16 bytes, while the eight letters and their NUL
    // need 18.
    char16_t buffer[8];
    // An empty serial number is reported as a failure with ERROR_INVALID_DATA, not as success with
    // an empty string.
    EXPECT_FALSE(HidD_GetSerialNumberString(none, buffer, sizeof buffer));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(HidD_GetSerialNumberString(some, buffer, sizeof buffer)); // 8 units + NUL
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    CloseHandle(none);
    CloseHandle(some);
}

TEST(HidD, ReportTransfersUseTheMatchingIoctl) {
    FakeHidraw kernel;
    FakeHidDevice& device = kernel.Add(0);
    // With the ID byte, output report 3 is 8 bytes long and feature report 5 is 9, which are the
    // lengths used for the two set calls below.
    device.descriptor = MixedLengthDescriptor();
    device.featureReports[5] = {5, 0x11, 0x22};
    device.inputReports[1] = {1, 0x33};
    HANDLE handle = Open("/dev/hidraw0");

    uint8_t feature[9] = {5};
    ASSERT_TRUE(HidD_GetFeature(handle, feature, sizeof feature));
    // Looks at the last request only, so the layer may ask for other things first, but the
    // transfer must carry the caller's length.
    EXPECT_EQ(kernel.ioctls.back(), static_cast<unsigned long>(HIDIOCGFEATURE(9)));
    EXPECT_EQ(feature[1], 0x11);
    EXPECT_EQ(feature[2], 0x22);

    uint8_t input[4] = {1};
    ASSERT_TRUE(HidD_GetInputReport(handle, input, sizeof input));
    EXPECT_EQ(kernel.ioctls.back(), static_cast<unsigned long>(HIDIOCGINPUT(4)));
    EXPECT_EQ(input[1], 0x33);

    // The device has no report 7. The fake answers that with EPIPE, a stall, which becomes Windows
    // error 109.
    uint8_t missing[4] = {7};
    EXPECT_FALSE(HidD_GetFeature(handle, missing, sizeof missing));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));

    uint8_t sent[9] = {5, 0xAB, 0xCD};
    ASSERT_TRUE(HidD_SetFeature(handle, sent, sizeof sent));
    EXPECT_EQ(kernel.ioctls.back(), static_cast<unsigned long>(HIDIOCSFEATURE(9)));
    // The same buffer goes out again under ID 3, one byte shorter, as that report is 8 bytes with
    // its ID.
    sent[0] = 3;
    ASSERT_TRUE(HidD_SetOutputReport(handle, sent, 8));
    EXPECT_EQ(kernel.ioctls.back(), static_cast<unsigned long>(HIDIOCSOUTPUT(8)));
    // The whole buffer has to arrive, with the ID first and the trailing zeros included.
    EXPECT_EQ(device.sentFeatures,
              (std::vector<std::vector<uint8_t>>{{5, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(device.sentOutputs,
              (std::vector<std::vector<uint8_t>>{{3, 0xAB, 0xCD, 0, 0, 0, 0, 0}}));

    kernel.Unplug("/dev/hidraw0");
    EXPECT_FALSE(HidD_GetFeature(handle, feature, sizeof feature));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(handle);
}

TEST(HidD, LengthsHidrawCannotCarryFailBeforeAnyCall) {
    FakeHidraw kernel;
    kernel.Add(0).featureReports[1] = {1};
    HANDLE handle = Open("/dev/hidraw0");
    // One byte above the limit, so that the too-long case still points at real memory. The fill
    // value of 1 also serves as the report ID, matching the feature report set above.
    std::vector<uint8_t> buffer(MAX_HIDRAW_REPORT_LENGTH + 1, 1);
    using Transfer = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);
    for (Transfer call : {HidD_GetFeature, HidD_GetInputReport}) {
        size_t before = kernel.ioctls.size();
        for (ULONG length : {ULONG{0}, ULONG{MAX_HIDRAW_REPORT_LENGTH + 1}, ULONG{0xFFFFFFFF}}) {
            EXPECT_FALSE(call(handle, buffer.data(), length));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
        // An equal count shows that the lengths were refused before any request was made. That
        // matters because the length field of an ioctl number has 14 bits, and a larger value
        // would spill into its other parts.
        EXPECT_EQ(kernel.ioctls.size(), before);
    }
    for (Transfer call : {HidD_SetFeature, HidD_SetOutputReport}) {
        size_t before = kernel.ioctls.size();
        EXPECT_FALSE(call(handle, buffer.data(), 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(call(handle, nullptr, 9));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(kernel.ioctls.size(), before);
    }
    // The limit itself is allowed: 16383 is the largest value that 14 bits hold. The device's
    // answer is a single byte, and that is still a success.
    EXPECT_TRUE(HidD_GetFeature(handle, buffer.data(), MAX_HIDRAW_REPORT_LENGTH));
    EXPECT_EQ(kernel.ioctls.back(), static_cast<unsigned long>(HIDIOCGFEATURE(16383)));
    CloseHandle(handle);
}

// Goes through the calls in the order they need: prepared data from the open handle, capabilities
// from that data, then both released. If the first call fails, HidP_GetCaps gets null and answers
// with a status, so the test fails without a crash.
HIDP_CAPS CapsOf(const std::string& path) {
    HANDLE handle = Open(path);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    HIDP_CAPS caps{};
    EXPECT_TRUE(HidD_GetPreparsedData(handle, &preparsed));
    EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
    CloseHandle(handle);
    return caps;
}

TEST(HidP, CapabilitiesFromTheDescriptor) {
    FakeHidraw kernel;
    kernel.Add(0).descriptor = VendorDescriptor(63);
    HIDP_CAPS caps = CapsOf("/dev/hidraw0");
    EXPECT_EQ(caps.UsagePage, 0xFF00);
    EXPECT_EQ(caps.Usage, 1);
    // 63 bytes of payload and the ID byte. A kind with no report at all gives 0, not 1 for a lone
    // ID.
    EXPECT_EQ(caps.InputReportByteLength, 64);
    EXPECT_EQ(caps.OutputReportByteLength, 0);
    EXPECT_EQ(caps.FeatureReportByteLength, 9);
}

TEST(HidP, SeveralCollectionsShareOneNodeWithTheLongestReports) {
    // Collection 1: keyboard-like page 1 usage 6, 8-byte input (ID 1). Collection 2: vendor page,
    // 32-byte input (ID 2) and a 4-byte feature.
    std::vector<uint8_t> descriptor = {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
        0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1,
        0x01, 0x85, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x20, 0x09, 0x02,
        0x81, 0x02, 0x85, 0x03, 0x95, 0x04, 0x09, 0x03, 0xB1, 0x02, 0xC0,
    };
    FakeHidraw kernel;
    kernel.Add(0).descriptor = descriptor;
    HIDP_CAPS caps = CapsOf("/dev/hidraw0");
    EXPECT_EQ(caps.UsagePage, 0x0001);
    EXPECT_EQ(caps.Usage, 0x0006);
    // The longest over both collections, 32 + 1 from the second, while usage page and usage come
    // from the first. A buffer of this size holds whichever report the node delivers next.
    EXPECT_EQ(caps.InputReportByteLength, 33);
    EXPECT_EQ(caps.FeatureReportByteLength, 5);
    EXPECT_EQ(caps.NumberInputValueCaps, 1); // the first collection's own counts
    // The feature report belongs to the second collection, so it counts toward the length of 5
    // above (4 + 1) but not here.
    EXPECT_EQ(caps.NumberFeatureValueCaps, 0);
}

TEST(HidP, UnparsableDescriptorGivesNoPreparsedData) {
    FakeHidraw kernel;
    kernel.Add(0).descriptor = {0xC0}; // an end without a collection
    kernel.Add(1);                     // no descriptor at all
    for (const char* path : {"/dev/hidraw0", "/dev/hidraw1"}) {
        HANDLE handle = Open(path);
        // Starts out as a non-null value, so the check below proves that a failed call sets it to
        // null and leaves nothing that a caller might free.
        PHIDP_PREPARSED_DATA preparsed = reinterpret_cast<PHIDP_PREPARSED_DATA>(1);
        EXPECT_FALSE(HidD_GetPreparsedData(handle, &preparsed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
        EXPECT_EQ(preparsed, nullptr);
        CloseHandle(handle);
    }
    HIDP_CAPS caps{};
    EXPECT_EQ(HidP_GetCaps(nullptr, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
}

} // namespace
