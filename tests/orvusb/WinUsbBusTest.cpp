// The WinUSB bus over a fake of its system calls: which devices and interfaces it opens and
// lists, how the pipes map onto the endpoints in the order WinUSB reports them, what a pipe call
// sends, and what it makes of an unplug, a stall and a device that sends more than asked.
#include "orvusb/backends/winusb/WinUsbBus.h"
#include "FakeClock.h"
#include "orvusb/backends/usb/UsbBackend.h"

#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <map>

namespace orvusb {
namespace {

constexpr std::uint8_t BULK = 2;
constexpr std::uint8_t INTERRUPT = 3;
constexpr unsigned long ERROR_NOT_SUPPORTED = 50; // WinUsb_Initialize on another driver's path
constexpr unsigned long ERROR_INVALID_FUNCTION = 1;

// A path WinUSB can be asked to open: a whole device, or one interface of a composite device.
struct FakePath {
    std::string path;
    std::vector<WinUsbInterface> interfaces; // first the one the path stands for
    unsigned long openError = 0;             // nonzero: Open fails with it
    unsigned long laterOpenError = 0;        // nonzero: every Open after the first fails with it
    int opens = 0;
};

struct FakeDevice {
    FakePath own;
    WinUsbDeviceDescriptor descriptor;
    std::vector<FakePath> children; // a composite device's interfaces that declare a class
    std::u16string serial;
    std::u16string languages = u"\x0409"; // string descriptor 0; empty: it cannot be read
    bool present = true;
    int generation = 0;                   // a new one each time it is plugged in again
    unsigned long removedError = 433;     // what a handle of an unplugged one gets
    std::deque<unsigned long> nextErrors; // one each for the next transfers
    std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> packets; // what IN pipes send
};

struct Opened {
    FakeDevice* device;
    std::string path;
    int generation;
    bool closed = false;
};

struct Transferred {
    std::string path;
    std::uint8_t endpoint;
    unsigned length;
    unsigned timeout;
    bool operator==(const Transferred&) const = default;
};

// The system as the tests script it; records what the bus asked of it.
class FakeWinUsbSystem final : public WinUsbSystem {
public:
    explicit FakeWinUsbSystem(const std::vector<FakeDevice>& plugged)
        : devices(plugged.begin(), plugged.end()) {}

    bool PresentDevices(std::vector<WinUsbPresentDevice>& present, unsigned long&) override {
        for (const FakeDevice& device : devices) {
            if (!device.present) {
                continue;
            }
            WinUsbPresentDevice entry{device.own.path, {}};
            for (const FakePath& child : device.children) {
                entry.interfacePaths.push_back(child.path);
            }
            present.push_back(entry);
        }
        return true;
    }
    Device Open(const std::string& path, unsigned long& error) override {
        opens.push_back(path);
        for (FakeDevice& device : devices) {
            FakePath* found = PathOf(device, path);
            if (found == nullptr || !device.present) {
                continue;
            }
            error = found->openError != 0 || found->opens++ == 0 ? found->openError
                                                                 : found->laterOpenError;
            if (error != 0) {
                return nullptr;
            }
            return &opened.emplace_back(Opened{&device, path, device.generation});
        }
        error = WINUSB_ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    void Close(Device handle) override {
        EXPECT_FALSE(Of(handle).closed) << "closed twice";
        Of(handle).closed = true;
        ++closed;
    }
    bool DeviceDescriptor(Device handle, WinUsbDeviceDescriptor& descriptor) override {
        descriptor = Of(handle).device->descriptor;
        return true;
    }
    bool Interfaces(Device handle, std::vector<WinUsbInterface>& interfaces) override {
        interfaces = PathOf(*Of(handle).device, Of(handle).path)->interfaces;
        return true;
    }
    bool StringDescriptor(Device handle, std::uint8_t index, std::uint16_t language,
                          std::u16string& text) override {
        const FakeDevice& device = *Of(handle).device;
        if (index == 0) {
            text = device.languages;
            return !text.empty();
        }
        languagesAsked.push_back(language);
        text = device.serial;
        return true;
    }
    bool Transfer(Device handle, std::uint8_t endpoint, std::uint8_t* data, unsigned length,
                  unsigned timeout, unsigned& transferred, unsigned long& error) override {
        Opened& handled = Of(handle);
        FakeDevice& device = *handled.device;
        transfers.push_back({handled.path, endpoint, length, timeout});
        transferred = 0;
        if (!device.present || handled.generation != device.generation) {
            error = device.removedError;
            return false;
        }
        if (!device.nextErrors.empty()) {
            error = device.nextErrors.front();
            device.nextErrors.pop_front();
            return false;
        }
        if ((endpoint & 0x80) == 0) {
            transferred = length;
            return true;
        }
        auto& queued = device.packets[endpoint];
        if (queued.empty()) {
            for (unsigned i = 0; i < length; ++i) {
                data[i] = static_cast<std::uint8_t>(endpoint + i);
            }
            transferred = length;
            return true;
        }
        // As WinUSB does by default: what does not fit stays for the next read.
        std::vector<std::uint8_t>& packet = queued.front();
        transferred = std::min<unsigned>(length, static_cast<unsigned>(packet.size()));
        std::copy_n(packet.begin(), transferred, data);
        packet.erase(packet.begin(), packet.begin() + transferred);
        if (packet.empty()) {
            queued.pop_front();
        }
        return true;
    }
    bool ResetPipe(Device handle, std::uint8_t endpoint) override {
        resets.push_back({Of(handle).path, endpoint, 0, 0});
        return true;
    }

    std::list<FakeDevice> devices;
    std::list<Opened> opened;
    std::vector<std::string> opens;
    int closed = 0;
    std::vector<Transferred> transfers;
    std::vector<Transferred> resets;
    std::vector<std::uint16_t> languagesAsked;

private:
    static Opened& Of(Device handle) {
        Opened& handled = *static_cast<Opened*>(handle);
        EXPECT_FALSE(handled.closed) << "used after Close";
        return handled;
    }
    static FakePath* PathOf(FakeDevice& device, const std::string& path) {
        if (device.own.path == path) {
            return &device.own;
        }
        for (FakePath& child : device.children) {
            if (child.path == path) {
                return &child;
            }
        }
        return nullptr;
    }
};

const char* const KIT_PATH =
    R"(\\?\usb#vid_b464&pid_0001#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";

WinUsbInterface KitInterface(std::uint8_t number) {
    return {number, {{0x81, BULK, 64}, {0x02, BULK, 64}, {0x83, BULK, 64}, {0x04, BULK, 64}}};
}

FakeDevice KitDevice() {
    FakeDevice device;
    device.own = {KIT_PATH, {KitInterface(0)}};
    device.descriptor = {0xB464, 0x0001, 3};
    device.serial = u"SN1";
    return device;
}

struct Fixture {
    explicit Fixture(std::vector<FakeDevice> devices)
        : owned(std::make_unique<FakeWinUsbSystem>(devices)), system(*owned) {}
    UsbBackend& Backend(UsbSelection selection = {}) {
        backend = std::make_unique<UsbBackend>(MakeWinUsbBus(std::move(owned)), selection, clock);
        return *backend;
    }
    FakeDevice& Device() { return system.devices.front(); }
    unsigned WriteHeader() {
        std::uint8_t header[2] = {0x10, 0x04};
        return backend->Write(1, header, 2, 1000);
    }

    std::unique_ptr<FakeWinUsbSystem> owned;
    FakeWinUsbSystem& system;
    // The backend looks for a gone device again only after a while; this clock says when.
    test::FakeClock clock;
    std::unique_ptr<UsbBackend> backend;
};

TEST(WinUsbBus, OpensOnlyTheKitsVendorAndListsItsPipesInOrder) {
    FakeDevice other;
    other.own = {R"(\\?\usb#vid_046d&pid_c52b#x#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", {}};
    other.descriptor = {0x046D, 0xC52B, 0};
    FakeDevice held = KitDevice();
    held.own.path = R"(\\?\USB#VID_B464&PID_0001#SN2#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
    held.own.openError = WINUSB_ERROR_ACCESS_DENIED;
    Fixture fixture({other, KitDevice(), held});
    const auto bus = MakeWinUsbBus(std::move(fixture.owned));
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(bus->List(devices), UsbError::None);

    // The other vendor's device is never opened; the one held elsewhere is left out.
    ASSERT_EQ(fixture.system.opens.size(), 2u);
    EXPECT_EQ(fixture.system.opens[0], KIT_PATH);
    EXPECT_EQ(fixture.system.closed, 1);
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

// Windows refuses a device that another program took after the listing: the reason says what it
// takes on Windows, not on Linux.
TEST(WinUsbBus, ARefusedDeviceIsToldOfWinUsbNotOfUdev) {
    FakeDevice device = KitDevice();
    device.own.laterOpenError = WINUSB_ERROR_ACCESS_DENIED;
    Fixture fixture({device});
    const Readiness ready = fixture.Backend().Prepare();
    EXPECT_EQ(ready.status, ORVUSB_EXT_NO_PERMISSION) << ready.reason;
    EXPECT_NE(ready.reason.find("bind it to WinUSB"), std::string::npos) << ready.reason;
    EXPECT_NE(ready.reason.find("other program"), std::string::npos) << ready.reason;
    EXPECT_EQ(ready.reason.find("udev"), std::string::npos) << ready.reason;
}

TEST(WinUsbBus, PipeCallsGoToTheEndpointsByOrderWithTheirTimeouts) {
    Fixture fixture({KitDevice()});
    UsbBackend& backend = fixture.Backend();
    ASSERT_EQ(backend.Prepare().status, ORVUSB_EXT_OK) << backend.Prepare().reason;
    fixture.system.transfers.clear();

    std::uint8_t ack = 0;
    EXPECT_EQ(fixture.WriteHeader(), 2u);
    EXPECT_EQ(backend.Read(0, &ack, 1, 1000), 1u);
    EXPECT_EQ(ack, 0x81);
    std::vector<std::uint8_t> frame(4100, 0x38);
    EXPECT_EQ(backend.Write(3, frame.data(), 4100, 700), 4100u);
    EXPECT_EQ(backend.Read(2, frame.data(), 4100, 700), 4100u);
    // Reads ask for whole packets (64 bytes here), writes for what they send.
    const std::vector<Transferred> expected = {{KIT_PATH, 0x02, 2, 1000},
                                               {KIT_PATH, 0x81, 64, 1000},
                                               {KIT_PATH, 0x04, 4100, 700},
                                               {KIT_PATH, 0x83, 4160, 700}};
    EXPECT_EQ(fixture.system.transfers, expected);
}

TEST(WinUsbBus, ATimedOutReadDeliversNothing) {
    FakeDevice device = KitDevice();
    device.nextErrors = {WINUSB_ERROR_SEM_TIMEOUT};
    Fixture fixture({device});
    UsbBackend& backend = fixture.Backend();
    ASSERT_EQ(backend.Prepare().status, ORVUSB_EXT_OK);
    std::uint8_t ack = 0;
    EXPECT_EQ(backend.Read(0, &ack, 1, 1000), 0u);
    EXPECT_EQ(ack, 0);
}

// An unplug lets the handle go, so that the device is found again when it is back; any other
// failure keeps it (a stall after clearing the endpoint's halt).
TEST(WinUsbBus, RemovalErrorsLetTheDeviceGoAndOthersKeepIt) {
    const struct {
        unsigned long error;
        bool unplugged;
    } cases[] = {
        {WINUSB_ERROR_NO_SUCH_DEVICE, true}, {WINUSB_ERROR_DEVICE_NOT_CONNECTED, true},
        {WINUSB_ERROR_FILE_NOT_FOUND, true}, {WINUSB_ERROR_BAD_COMMAND, true},
        {WINUSB_ERROR_DEV_NOT_EXIST, true},  {WINUSB_ERROR_GEN_FAILURE, false},
        {WINUSB_ERROR_SEM_TIMEOUT, false},   {ERROR_INVALID_FUNCTION, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("error " + std::to_string(c.error));
        Fixture fixture({KitDevice()});
        UsbBackend& backend = fixture.Backend();
        ASSERT_EQ(backend.Prepare().status, ORVUSB_EXT_OK);
        FakeDevice& device = fixture.Device();
        if (c.unplugged) {
            device.removedError = c.error;
            device.present = false;
        } else {
            device.nextErrors = {c.error};
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(fixture.WriteHeader(), 0u);
        if (c.unplugged) {
            EXPECT_EQ(fixture.system.closed, 2) << "the dead handle is kept"; // listing + it
            EXPECT_EQ(fixture.WriteHeader(), 0u);                             // still away
            device.present = true;
            ++device.generation;
            fixture.clock.Advance(100);
        }
        const std::size_t opens = fixture.system.opens.size();
        EXPECT_EQ(fixture.WriteHeader(), 2u) << "the device is not used again once back";
        testing::internal::GetCapturedStderr();
        // Found again: listed (one open) and opened (another); kept: neither.
        EXPECT_EQ(fixture.system.opens.size(), opens + (c.unplugged ? 2u : 0u));
        const std::vector<Transferred> cleared = {{KIT_PATH, 0x02, 0, 0}};
        EXPECT_EQ(fixture.system.resets,
                  c.error == WINUSB_ERROR_GEN_FAILURE ? cleared : std::vector<Transferred>{});
    }
}

// libusb reports a device that sends more than was asked for as an overflow, and the surplus
// is gone; WinUSB would keep it for the next read, which would then read a stale answer.
TEST(WinUsbBus, MoreThanAskedIsAnOverflowAndNotKeptForTheNextRead) {
    FakeDevice device = KitDevice();
    device.packets[0x81] = {{0xAA, 0xBB, 0xCC}, {0x55}};
    Fixture fixture({device});
    const auto bus = MakeWinUsbBus(std::move(fixture.owned));
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(bus->List(devices), UsbError::None);
    ASSERT_EQ(devices.size(), 1u);
    std::unique_ptr<UsbDeviceHandle> handle;
    ASSERT_EQ(bus->Open(devices[0], handle), UsbError::None);
    ASSERT_EQ(handle->Claim(0), UsbError::None);
    const UsbEndpointInfo ack{0x81, BULK};
    std::uint8_t byte = 0;
    int transferred = -1;
    EXPECT_EQ(handle->Transfer(ack, &byte, 1, 1000, transferred), UsbError::Overflow);
    EXPECT_EQ(transferred, 1);
    EXPECT_EQ(byte, 0xAA);
    EXPECT_EQ(handle->Transfer(ack, &byte, 1, 1000, transferred), UsbError::None);
    EXPECT_EQ(transferred, 1);
    EXPECT_EQ(byte, 0x55) << "the rest of the first answer was read as the second";
}

// On a composite device the generic parent driver holds the device's own path; WinUSB is bound
// to one of its interfaces, reached by that interface's path. Another interface may be bound to
// another driver. On a device of its own, WinUSB reaches every interface from the first.
TEST(WinUsbBus, FindsThePipesOnAnyInterfaceOfCompositeAndSingleDevices) {
    const std::string child1 =
        R"(\\?\usb#vid_b464&pid_0001&mi_01#7&2a&0&0001#{2c5e1b7a-0e0d-4f0b-9a43-1b2c3d4e5f60})";
    FakeDevice composite = KitDevice();
    composite.own.openError = ERROR_NOT_SUPPORTED;
    composite.children = {
        {R"(\\?\usb#vid_b464&pid_0001&mi_00#7&2a&0&0000#{other})",
         {{0, {{0x85, INTERRUPT, 8}}}},
         ERROR_NOT_SUPPORTED},
        {child1, {KitInterface(1)}},
    };
    FakeDevice several = KitDevice();
    several.own.interfaces = {{0, {{0x85, INTERRUPT, 8}}}, KitInterface(1)};
    for (const FakeDevice& device : {composite, several}) {
        const std::string route = device.children.empty() ? KIT_PATH : child1;
        SCOPED_TRACE(route);
        Fixture fixture({device});
        UsbBackend& backend = fixture.Backend({0xB464, 0x0001, "SN1"});
        const Readiness ready = backend.Prepare();
        ASSERT_EQ(ready.status, ORVUSB_EXT_OK) << ready.reason;
        ASSERT_NE(backend.Held(), nullptr);
        EXPECT_EQ(backend.Held()->pipes.interface, 1);
        EXPECT_EQ(backend.Held()->serial, "SN1");
        fixture.system.transfers.clear();
        EXPECT_EQ(fixture.WriteHeader(), 2u);
        std::uint8_t ack = 0;
        EXPECT_EQ(backend.Read(0, &ack, 1, 1000), 1u);
        const std::vector<Transferred> expected = {{route, 0x02, 2, 1000}, {route, 0x81, 64, 1000}};
        EXPECT_EQ(fixture.system.transfers, expected);
    }
}

TEST(WinUsbBus, ReadsTheSerialInTheDevicesFirstLanguage) {
    const struct {
        std::u16string languages;
        std::uint16_t asked;
    } cases[] = {
        {u"\x0804\x0409", 0x0804}, // Chinese first
        {u"\x0409", 0x0409},
        {u"", 0x0409}, // no language list: US English, as most devices have
    };
    for (const auto& c : cases) {
        FakeDevice device = KitDevice();
        device.languages = c.languages;
        Fixture fixture({device});
        UsbBackend& backend = fixture.Backend({0xB464, 0x0001, "SN1"});
        EXPECT_EQ(backend.Prepare().status, ORVUSB_EXT_OK);
        ASSERT_FALSE(fixture.system.languagesAsked.empty());
        EXPECT_EQ(fixture.system.languagesAsked.front(), c.asked);
    }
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
