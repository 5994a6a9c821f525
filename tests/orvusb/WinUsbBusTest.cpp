// The WinUSB bus over a fake of its system calls: which devices it opens and lists, how the
// pipes map onto the endpoints in the order WinUSB reports them, and what a pipe call sends.
#include "WinUsbBus.h"
#include "UsbBackend.h"

#include <gtest/gtest.h>

#include <map>

namespace orvusb {
namespace {

struct FakeDevice {
    std::string path;
    WinUsbDeviceDescriptor descriptor;
    std::vector<WinUsbPipe> pipes;
    std::u16string serial;
    unsigned long openError = 0; // nonzero: Open fails with it
};

struct Transferred {
    std::uint8_t endpoint;
    unsigned length;
    unsigned timeout;
    bool operator==(const Transferred&) const = default;
};

// The system as the tests script it; records what the bus asked of it.
class FakeWinUsbSystem final : public WinUsbSystem {
public:
    explicit FakeWinUsbSystem(std::vector<FakeDevice> devices) : devices_(std::move(devices)) {}

    bool PresentDevicePaths(std::vector<std::string>& paths, unsigned long&) override {
        for (const FakeDevice& device : devices_) {
            paths.push_back(device.path);
        }
        return true;
    }
    Device Open(const std::string& path, unsigned long& error) override {
        opened.push_back(path);
        for (FakeDevice& device : devices_) {
            if (device.path == path) {
                error = device.openError;
                return device.openError == 0 ? &device : nullptr;
            }
        }
        error = WINUSB_ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    void Close(Device) override { ++closed; }
    bool DeviceDescriptor(Device device, WinUsbDeviceDescriptor& descriptor) override {
        descriptor = Of(device).descriptor;
        return true;
    }
    bool InterfacePipes(Device device, std::uint8_t& number,
                        std::vector<WinUsbPipe>& pipes) override {
        number = 0;
        pipes = Of(device).pipes;
        return true;
    }
    bool StringDescriptor(Device device, std::uint8_t, std::u16string& text) override {
        text = Of(device).serial;
        return true;
    }
    bool Transfer(Device, std::uint8_t endpoint, std::uint8_t* data, unsigned length,
                  unsigned timeout, unsigned& transferred, unsigned long& error) override {
        transfers.push_back({endpoint, length, timeout});
        if (endpoint == timesOut) {
            transferred = 0;
            error = WINUSB_ERROR_SEM_TIMEOUT;
            return false;
        }
        if ((endpoint & 0x80) != 0) {
            for (unsigned i = 0; i < length; ++i) {
                data[i] = static_cast<std::uint8_t>(endpoint + i);
            }
        }
        transferred = length;
        return true;
    }
    bool ResetPipe(Device, std::uint8_t) override { return true; }

    std::vector<std::string> opened;
    int closed = 0;
    std::vector<Transferred> transfers;
    std::uint8_t timesOut = 0;

private:
    static FakeDevice& Of(Device device) { return *static_cast<FakeDevice*>(device); }
    std::vector<FakeDevice> devices_;
};

constexpr std::uint8_t BULK = 2;
const char* const KIT_PATH =
    R"(\\?\usb#vid_b464&pid_0001#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";

FakeDevice KitDevice() {
    return {KIT_PATH,
            {0xB464, 0x0001, 3},
            {{0x81, BULK}, {0x02, BULK}, {0x83, BULK}, {0x04, BULK}},
            u"SN1"};
}

TEST(WinUsbBus, OpensOnlyTheKitsVendorAndListsItsPipesInOrder) {
    auto owned = std::make_unique<FakeWinUsbSystem>(std::vector<FakeDevice>{
        {R"(\\?\usb#vid_046d&pid_c52b#x#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
         {0x046D, 0xC52B, 0},
         {},
         u""},
        KitDevice(),
        {R"(\\?\USB#VID_B464&PID_0001#SN2#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
         {0xB464, 0x0001, 3},
         {},
         u"SN2",
         WINUSB_ERROR_ACCESS_DENIED},
    });
    FakeWinUsbSystem& system = *owned;
    const auto bus = MakeWinUsbBus(std::move(owned));
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(bus->List(devices), UsbError::None);

    // The other vendor's device is never opened; the one held elsewhere is left out.
    ASSERT_EQ(system.opened.size(), 2u);
    EXPECT_EQ(system.opened[0], KIT_PATH);
    EXPECT_EQ(system.closed, 1);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].vendor, 0xB464);
    EXPECT_EQ(devices[0].product, 0x0001);
    EXPECT_EQ(devices[0].serialIndex, 3);
    ASSERT_EQ(devices[0].interfaces.size(), 1u);
    const std::vector<UsbEndpointInfo>& endpoints = devices[0].interfaces[0].endpoints;
    ASSERT_EQ(endpoints.size(), 4u);
    EXPECT_EQ(endpoints[0].address, 0x81);
    EXPECT_EQ(endpoints[3].address, 0x04);
}

TEST(WinUsbBus, PipeCallsGoToTheEndpointsByOrderWithTheirTimeouts) {
    auto owned = std::make_unique<FakeWinUsbSystem>(std::vector<FakeDevice>{KitDevice()});
    FakeWinUsbSystem& system = *owned;
    UsbBackend backend(MakeWinUsbBus(std::move(owned)), UsbSelection{});
    ASSERT_EQ(backend.Prepare().status, ORVUSB_EXT_OK) << backend.Prepare().reason;
    system.transfers.clear();

    std::uint8_t header[2] = {0x10, 0x04};
    std::uint8_t ack = 0;
    EXPECT_EQ(backend.Write(1, header, 2, 1000), 2u);
    EXPECT_EQ(backend.Read(0, &ack, 1, 1000), 1u);
    EXPECT_EQ(ack, 0x81);
    std::vector<std::uint8_t> frame(4100, 0x38);
    EXPECT_EQ(backend.Write(3, frame.data(), 4100, 700), 4100u);
    EXPECT_EQ(backend.Read(2, frame.data(), 4100, 700), 4100u);
    const std::vector<Transferred> expected = {
        {0x02, 2, 1000}, {0x81, 1, 1000}, {0x04, 4100, 700}, {0x83, 4100, 700}};
    EXPECT_EQ(system.transfers, expected);
}

TEST(WinUsbBus, ATimedOutReadDeliversNothing) {
    auto owned = std::make_unique<FakeWinUsbSystem>(std::vector<FakeDevice>{KitDevice()});
    FakeWinUsbSystem& system = *owned;
    system.timesOut = 0x81;
    UsbBackend backend(MakeWinUsbBus(std::move(owned)), UsbSelection{});
    std::uint8_t ack = 0;
    EXPECT_EQ(backend.Read(0, &ack, 1, 1000), 0u);
    EXPECT_EQ(ack, 0);
}

TEST(WinUsbBus, ReadsVendorAndProductFromInterfacePaths) {
    const struct {
        const char* path;
        bool parsed;
        std::uint16_t vendor, product;
    } cases[] = {
        {KIT_PATH, true, 0xB464, 0x0001},
        {R"(\\?\USB#VID_B464&PID_00FF#7&1#{guid})", true, 0xB464, 0x00FF},
        {R"(\\?\usb#vid_b46&pid_0001#x)", false, 0, 0},
        {R"(\\?\hid#vid_b464#x)", false, 0, 0},
    };
    for (const auto& c : cases) {
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        EXPECT_EQ(ParseDevicePathIds(c.path, vendor, product), c.parsed) << c.path;
        if (c.parsed) {
            EXPECT_EQ(vendor, c.vendor) << c.path;
            EXPECT_EQ(product, c.product) << c.path;
        }
    }
}

} // namespace
} // namespace orvusb
