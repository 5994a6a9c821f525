// The USB backend over a fake bus: which device it picks, how the pipes map onto endpoints, and
// what each USB error makes of the pipe calls.
#include "orvusb/backends/usb/UsbBackend.h"
#include "FakeClock.h"
#include "FakeUsbBus.h"
#include "orvusb/backends/usb/PipeMap.h"

#include <gtest/gtest.h>

namespace orvusb {
namespace {

using test::FakeUsbState;
using test::PipeDevice;
using test::ScriptedTransfer;

// Bit 0x80 of a USB endpoint address marks the IN direction and the low bits hold the number, so
// BulkIn(1) is address 0x81 while BulkOut(1) is 0x01. The second field is the transfer type: 0x02
// bulk, 0x03 interrupt, 0x01 isochronous.
UsbEndpointInfo BulkIn(std::uint8_t n) {
    return {static_cast<std::uint8_t>(0x80 | n), 0x02};
}
UsbEndpointInfo BulkOut(std::uint8_t n) {
    return {n, 0x02};
}
UsbEndpointInfo IntIn(std::uint8_t n) {
    return {static_cast<std::uint8_t>(0x80 | n), 0x03};
}
UsbEndpointInfo IntOut(std::uint8_t n) {
    return {n, 0x03};
}
// Isochronous endpoints appear here for one refused case: the direction order is right there, yet
// the transfer type rules the interface out.
UsbEndpointInfo IsoIn(std::uint8_t n) {
    return {static_cast<std::uint8_t>(0x80 | n), 0x01};
}

// FindPipes takes an interface by the order and direction of its first four endpoints, each bulk
// or interrupt. An interface that does not fit is passed over rather than ending the search: in
// "second interface", number 0 has one endpoint, so number 1 is the answer.
TEST(PipeMap, FindsTheFirstInterfaceWithInOutInOut) {
    const struct {
        const char* name;
        std::vector<UsbInterfaceInfo> interfaces;
        // Empty where no interface may be accepted; the addresses of such a row are then not
        // compared.
        std::optional<std::uint8_t> interface;
        // Indexed by pipe number, which is the endpoint's position in the interface. In
        // "renumbered", pipe 3 is the fourth endpoint, BulkOut(7), hence address 0x07.
        std::array<std::uint8_t, 4> addresses;
    } cases[] = {
        {"bulk",
         {{0, {BulkIn(1), BulkOut(1), BulkIn(2), BulkOut(2)}}},
         0,
         {0x81, 0x01, 0x82, 0x02}},
        // The controller's own numbering (as dummy_hcd gives it): order counts, not numbers.
        {"any numbers", {{0, {BulkOut(2), BulkIn(1), BulkOut(7), BulkIn(6)}}}, std::nullopt, {}},
        {"renumbered",
         {{0, {BulkIn(1), BulkOut(2), BulkIn(6), BulkOut(7)}}},
         0,
         {0x81, 0x02, 0x86, 0x07}},
        {"interrupt and bulk",
         {{0, {IntIn(3), BulkOut(1), IntIn(4), IntOut(2)}}},
         0,
         {0x83, 0x01, 0x84, 0x02}},
        {"fifth endpoint ignored",
         {{0, {BulkIn(1), BulkOut(1), BulkIn(2), BulkOut(2), BulkIn(3)}}},
         0,
         {0x81, 0x01, 0x82, 0x02}},
        {"wrong order", {{0, {BulkOut(1), BulkIn(1), BulkOut(2), BulkIn(2)}}}, std::nullopt, {}},
        {"two IN first", {{0, {BulkIn(1), BulkIn(2), BulkOut(1), BulkOut(2)}}}, std::nullopt, {}},
        {"isochronous", {{0, {IsoIn(1), BulkOut(1), BulkIn(2), BulkOut(2)}}}, std::nullopt, {}},
        {"three endpoints", {{0, {BulkIn(1), BulkOut(1), BulkIn(2)}}}, std::nullopt, {}},
        {"no interfaces", {}, std::nullopt, {}},
        {"second interface",
         {{0, {BulkIn(5)}}, {1, {BulkIn(1), BulkOut(1), BulkIn(2), BulkOut(2)}}},
         1,
         {0x81, 0x01, 0x82, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbDeviceInfo device;
        device.interfaces = c.interfaces;
        const auto map = FindPipes(device);
        // Must stop the test on a mismatch: the code below dereferences c.interface after checking
        // map alone.
        ASSERT_EQ(map.has_value(), c.interface.has_value());
        if (map) {
            EXPECT_EQ(map->interface, *c.interface);
            for (std::size_t pipe = 0; pipe < 4; ++pipe) {
                EXPECT_EQ(map->endpoints[pipe].address, c.addresses[pipe]) << pipe;
            }
        }
    }
}

class UsbBackendTest : public testing::Test {
protected:
    // Replaces the previous backend, so a reference from an earlier call dangles afterwards. The
    // new bus is built over the same m_state, which means that devices and recorded calls carry
    // over from one backend to the next unless the test clears them.
    UsbBackend& Backend(UsbSelection selection = {}) {
        m_backend = std::make_unique<UsbBackend>(std::make_unique<test::FakeUsbBus>(m_state),
                                                 std::move(selection), m_clock);
        return *m_backend;
    }
    // Sends the two-byte length that opens an exchange, high byte first: 0x1004 is 4100, the size
    // of a block-write frame. It needs a Backend() call before it, as m_backend starts out null.
    // The result is the count the backend reports, 2 on success and 0 when refused.
    unsigned WriteHeader() {
        std::uint8_t header[2] = {0x10, 0x04};
        return m_backend->Write(HEADER_PIPE, header, 2, 1000);
    }

    // Shared with the fake bus, so a test can unplug a device or change its errors while the
    // backend is running, and can still read the recorded calls after the backend is destroyed.
    std::shared_ptr<FakeUsbState> m_state = std::make_shared<FakeUsbState>();
    // Declared before m_backend so that it is destroyed after it: the backend is given this clock.
    // Time moves when a test calls Advance, which keeps the waiting rules exact.
    test::FakeClock m_clock;
    std::unique_ptr<UsbBackend> m_backend;
};

// A device counts as matching when both the vendor and the pipe layout fit. The second round holds
// one device failing each condition, and must give the same answer as an empty bus.
TEST_F(UsbBackendTest, NoMatchingDevice) {
    auto other = PipeDevice(1, 2);
    other.info.vendor = 0x1234; // another vendor
    auto noPipes = PipeDevice(1, 3);
    // The right vendor but two endpoints instead of four, so FindPipes has nothing to offer for
    // it.
    noPipes.info.interfaces = {{0, {BulkIn(1), BulkOut(1)}}};
    for (auto devices : {std::vector<test::FakeDevice>{}, std::vector{other, noPipes}}) {
        m_state->devices = devices;
        const Readiness readiness = Backend().Prepare();
        EXPECT_EQ(readiness.status, ORVUSB_EXT_NONE_FOUND);
        // The reason names what was looked for; with the default selection that is vendor 0xB464.
        EXPECT_NE(readiness.reason.find("0xb464"), std::string::npos) << readiness.reason;
    }
}

// Opening is lazy and happens once: building the backend leaves the bus alone, the first write
// opens and claims, and both Prepare and the second write reuse the open device.
TEST_F(UsbBackendTest, OneDeviceIsOpenedAndClaimedByTheFirstCall) {
    m_state->devices = {PipeDevice(1, 4)};
    auto& backend = Backend();
    EXPECT_TRUE(m_state->calls.empty()); // nothing happens before the first call
    EXPECT_EQ(WriteHeader(), 2u);
    EXPECT_EQ(m_state->Count("open 1.4"), 1);
    EXPECT_EQ(m_state->Count("claim 1.4 if0"), 1);
    ASSERT_EQ(m_state->transfers.size(), 1u);
    EXPECT_EQ(m_state->transfers[0].endpoint, 0x01); // pipe 1: the second endpoint
    EXPECT_EQ(m_state->transfers[0].out, (std::vector<std::uint8_t>{0x10, 0x04}));
    EXPECT_EQ(backend.Prepare().status, ORVUSB_EXT_OK);
    EXPECT_EQ(WriteHeader(), 2u);
    EXPECT_EQ(m_state->Count("open 1.4"), 1); // kept open
}

// The interface mixes bulk and interrupt endpoints with unrelated numbers, so a pipe sent to the
// wrong endpoint, or with the wrong transfer type, shows up in the recorded transfers.
TEST_F(UsbBackendTest, PipesUseTheirEndpointsAndTransferTypes) {
    auto device = PipeDevice(2, 9);
    device.info.interfaces = {{0, {IntIn(3), BulkOut(5), BulkIn(6), IntOut(7)}}};
    // One entry per transfer, in the order of the calls below: error, count, and the bytes a read
    // delivers. An empty entry lets the write succeed with its whole count.
    device.transfers = {{}, {UsbError::None, 1, {0x01}}, {}, {UsbError::None, 3, {7, 8, 9}}};
    m_state->devices = {device};
    auto& backend = Backend();
    std::uint8_t bytes[3] = {0x88, 0x00, 0x88};
    std::uint8_t ack = 0;
    std::uint8_t echo[3] = {};
    EXPECT_EQ(backend.Write(HEADER_PIPE, bytes, 2, 1000), 2u);
    EXPECT_EQ(backend.Read(ACK_PIPE, &ack, 1, 1000), 1u);
    EXPECT_EQ(backend.Write(FRAME_PIPE, bytes, 3, 700), 3u);
    EXPECT_EQ(backend.Read(ECHO_PIPE, echo, 3, 700), 3u);
    EXPECT_EQ(ack, 0x01);
    EXPECT_EQ(echo[2], 9);
    ASSERT_EQ(m_state->transfers.size(), 4u);
    // In call order, header, ack, frame, echo, which are pipes 1, 0, 3 and 2. The header therefore
    // goes to the second endpoint, BulkOut(5), and the ack comes from the first, IntIn(3), address
    // 0x83.
    const std::uint8_t endpoints[] = {0x05, 0x83, 0x07, 0x86};
    const std::uint8_t types[] = {0x02, 0x03, 0x03, 0x02};
    // The caller's timeout reaches each transfer unchanged.
    const unsigned timeouts[] = {1000, 1000, 700, 700};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m_state->transfers[i].endpoint, endpoints[i]) << i;
        EXPECT_EQ(m_state->transfers[i].attributes, types[i]) << i;
        EXPECT_EQ(m_state->transfers[i].timeout, timeouts[i]) << i;
    }
}

// Pipes 0 and 2 can be read and pipes 1 and 3 written. The opposite direction, and numbers past
// the four-entry map such as 4 and 99, must give 0 before a transfer is started.
TEST_F(UsbBackendTest, WrongDirectionsAndPipesTransferNothing) {
    m_state->devices = {PipeDevice(1, 4)};
    auto& backend = Backend();
    std::uint8_t bytes[4] = {};
    EXPECT_EQ(backend.Write(ACK_PIPE, bytes, 1, 1000), 0u);
    EXPECT_EQ(backend.Write(ECHO_PIPE, bytes, 1, 1000), 0u);
    EXPECT_EQ(backend.Read(HEADER_PIPE, bytes, 2, 1000), 0u);
    EXPECT_EQ(backend.Read(FRAME_PIPE, bytes, 2, 1000), 0u);
    EXPECT_EQ(backend.Write(4, bytes, 1, 1000), 0u);
    EXPECT_EQ(backend.Read(99, bytes, 1, 1000), 0u);
    EXPECT_TRUE(m_state->transfers.empty());
}

// The two devices differ in address and serial alone, and picking one could send a frame to the
// wrong unit. The backend refuses, and repeats of the same refusal stay silent.
TEST_F(UsbBackendTest, SeveralMatchingDevicesAreRefusedWithOneLine) {
    m_state->devices = {PipeDevice(1, 4, 0x0001, "A"), PipeDevice(1, 7, 0x0001, "B")};
    auto& backend = Backend();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WriteHeader(), 0u);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(m_state->transfers.empty());
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("2 devices match"), std::string::npos) << said;
    EXPECT_EQ(backend.Prepare().status, ORVUSB_EXT_SEVERAL_FOUND);
    // Neither candidate may be claimed, as the choice was never made.
    EXPECT_EQ(m_state->Count("claim 1.4 if0") + m_state->Count("claim 1.7 if0"), 0);
}

// Vendor, product and serial must all fit at once. Serial A exists but belongs to product 1, so
// asking for product 2 with serial A finds nothing; product 2 alone fits both 1.5 and 1.6 and is
// refused as ambiguous until serial C settles it.
TEST_F(UsbBackendTest, VendorProductAndSerialNarrowTheChoice) {
    auto other = PipeDevice(1, 9, 0x0001, "C");
    other.info.vendor = 0x1234;
    m_state->devices = {PipeDevice(1, 4, 0x0001, "A"), PipeDevice(1, 5, 0x0002, "B"),
                        PipeDevice(1, 6, 0x0002, "C"), other};
    const struct {
        UsbSelection selection;
        OrvUSBAdvExt_Status status;
        // A bus call expected exactly once, or null where the selection is refused.
        const char* opened;
    } cases[] = {
        {{0xB464, 0x0001, std::nullopt}, ORVUSB_EXT_OK, "open 1.4"},
        {{0xB464, 0x0002, std::nullopt}, ORVUSB_EXT_SEVERAL_FOUND, nullptr},
        {{0xB464, 0x0002, "C"}, ORVUSB_EXT_OK, "claim 1.6 if0"},
        {{0xB464, 0x0002, "A"}, ORVUSB_EXT_NONE_FOUND, nullptr},
        {{0x1234, 0x0001, std::nullopt}, ORVUSB_EXT_OK, "claim 1.9 if0"},
        {{0xB464, 0x0003, std::nullopt}, ORVUSB_EXT_NONE_FOUND, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection.Describe());
        // The cases share one m_state, so the record is emptied for each. The previous backend is
        // destroyed inside the Backend() call below, so its release and close land in this case's
        // record; the counts look at opens and claims and are not disturbed.
        m_state->calls.clear();
        const Readiness readiness = Backend(c.selection).Prepare();
        EXPECT_EQ(readiness.status, c.status) << readiness.reason;
        if (c.opened != nullptr) {
            EXPECT_EQ(m_state->Count(c.opened), 1);
        }
    }
}

// The hint must also appear when a serial is asked for. A device that cannot be opened for lack of
// permission may not give up its serial, and must not be reported as absent for that reason.
TEST_F(UsbBackendTest, NoPermissionGivesTheUdevHint) {
    auto device = PipeDevice(3, 2);
    device.openError = UsbError::Access;
    m_state->devices = {device};
    for (UsbSelection selection : {UsbSelection{}, UsbSelection{0xB464, 0x0001, "SN1"}}) {
        SCOPED_TRACE(selection.Describe());
        const Readiness readiness = Backend(selection).Prepare();
        EXPECT_EQ(readiness.status, ORVUSB_EXT_NO_PERMISSION);
        // ORVUSB_UDEV_RULE has to be a string literal macro, since it is joined to the text at
        // compile time.
        EXPECT_NE(readiness.reason.find("install the udev rule " ORVUSB_UDEV_RULE),
                  std::string::npos);
        EXPECT_NE(readiness.reason.find("bus 3 address 2"), std::string::npos) << readiness.reason;
    }
}

// A failed claim must undo the open, otherwise the backend would keep a device it cannot use and
// never try the claim again.
TEST_F(UsbBackendTest, InterfaceHeldElsewhereIsRefusedNotShared) {
    auto device = PipeDevice(1, 4);
    device.claimError = UsbError::Busy;
    m_state->devices = {device};
    auto& backend = Backend();
    testing::internal::CaptureStderr();
    EXPECT_EQ(WriteHeader(), 0u);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("in use by another program"), std::string::npos) << said;
    EXPECT_TRUE(m_state->transfers.empty());
    EXPECT_EQ(m_state->Count("close 1.4"), 1); // not kept open half-claimed
    EXPECT_EQ(backend.Prepare().status, ORVUSB_EXT_OPEN_FAILED);
    // Once the other program lets go, a later call gets it.
    m_state->devices[0].claimError = UsbError::None;
    // The clock has not moved since the refusal: the pause between looks applies to a device that
    // was lost, not to one that could not be claimed.
    EXPECT_EQ(WriteHeader(), 2u);
}

// The transfer error is what reveals the unplugging. The backend then gives up its handle, so
// later calls search the bus instead of using a dead device, and the three failed writes together
// print one line.
TEST_F(UsbBackendTest, UnpluggedDeviceGivesZeroAndIsOpenedAgainLater) {
    m_state->devices = {PipeDevice(1, 4)};
    auto& backend = Backend();
    EXPECT_EQ(WriteHeader(), 2u);
    m_state->devices[0].present = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(WriteHeader(), 0u); // the transfer finds it gone
    EXPECT_EQ(m_state->Count("release 1.4 if0"), 1);
    EXPECT_EQ(m_state->Count("close 1.4"), 1);
    EXPECT_EQ(WriteHeader(), 0u); // looked for, not found
    EXPECT_EQ(WriteHeader(), 0u);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(backend.Prepare().status, ORVUSB_EXT_NONE_FOUND);
    // Plugged in again, at a new address: found at the next look.
    m_state->devices[0].present = true;
    // The address changes on replugging, so it cannot identify the device; everything else about
    // it stays as it was.
    m_state->devices[0].info.address = 5;
    // The failed write above has already looked at the bus at this clock time, so without this
    // step the next write would be refused without looking.
    m_clock.Advance(UsbBackend::LOOK_AGAIN_MS);
    EXPECT_EQ(WriteHeader(), 2u);
    EXPECT_EQ(m_state->Count("claim 1.5 if0"), 1);
}

// Works on its own copy of the device. In a USB device descriptor, string index 0 means there is
// no such string, so a device with an empty serial gets index 0 to read as truly having none.
test::FakeDevice OnPort(test::FakeDevice device, const char* port) {
    device.info.portPath = port;
    if (device.serial.empty()) {
        device.info.serialIndex = 0;
    }
    return device;
}

// Once a device was opened, only that device is opened again: by serial where it has one (and by
// port where two present devices share that serial), else by port. The run that lost its device
// writes nothing to any other.
// Within a run a device is the same only with the same vendor, product, serial and port (no
// serial: vendor, product and port), since a family may give every unit one serial. Only the
// device on the old port is opened; the others' serials are read without opening them.
TEST_F(UsbBackendTest, AfterAnUnplugOnlyTheSameDeviceIsOpenedAgain) {
    // Same serial and same port as the first device, differing in product alone, to show that the
    // product is part of the identity.
    auto otherProduct = OnPort(PipeDevice(1, 5, 0x0002, "SN1"), "1-1");
    const struct {
        const char* name;
        test::FakeDevice first;
        std::vector<test::FakeDevice> after; // present once the first one is gone
        int reopened;                        // index into `after`, -1: refused
        const char* said;                    // on standard error when refused
    } cases[] = {
        {"the same serial on the same port",
         OnPort(PipeDevice(1, 4, 0x0001, "SN1"), "1-1"),
         {OnPort(PipeDevice(1, 5, 0x0001, "SN1"), "1-1")},
         0,
         nullptr},
        {"another serial on the same port",
         OnPort(PipeDevice(1, 4, 0x0001, "SN1"), "1-1"),
         {OnPort(PipeDevice(1, 5, 0x0001, "SN2"), "1-1")},
         -1,
         "is not the device this process was using (serial SN1)"},
        {"another product with its serial on its port",
         OnPort(PipeDevice(1, 4, 0x0001, "SN1"), "1-1"),
         {otherProduct},
         -1,
         "is not the device this process was using (serial SN1)"},
        {"the same serial on another port",
         OnPort(PipeDevice(1, 4, 0x0001, "SN1"), "1-1"),
         {OnPort(PipeDevice(1, 6, 0x0001, "SN1"), "1-3")},
         -1,
         "was moved from port 1-1 to port 1-3; plug it back into port 1-1"},
        {"the same serial on another port, another serial on its port",
         OnPort(PipeDevice(1, 4, 0x0001, "SN1"), "1-1"),
         {OnPort(PipeDevice(1, 5, 0x0001, "SN2"), "1-1"),
          OnPort(PipeDevice(1, 6, 0x0001, "SN1"), "1-3")},
         -1,
         "plug it back into port 1-1"},
        {"two with its serial: the one on its port",
         OnPort(PipeDevice(1, 4, 0x0001, "SN1"), "1-1"),
         {OnPort(PipeDevice(1, 5, 0x0001, "SN1"), "1-3"),
          OnPort(PipeDevice(1, 6, 0x0001, "SN1"), "1-1")},
         1,
         nullptr},
        {"no serial: the same port",
         OnPort(PipeDevice(1, 4, 0x0001, ""), "1-1"),
         {OnPort(PipeDevice(1, 5, 0x0001, ""), "1-2"), OnPort(PipeDevice(1, 6, 0x0001, ""), "1-1")},
         1,
         nullptr},
        {"no serial: another port",
         OnPort(PipeDevice(1, 4, 0x0001, ""), "1-1"),
         {OnPort(PipeDevice(1, 5, 0x0001, ""), "1-2")},
         -1,
         "the device this process was using (without a serial number on port 1-1) is not present"},
        {"no serial: a device with one on its port",
         OnPort(PipeDevice(1, 4, 0x0001, ""), "1-1"),
         {OnPort(PipeDevice(1, 5, 0x0001, "SN9"), "1-1")},
         -1,
         "is not the device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state per case, set before Backend() because that call hands the current m_state
        // to the new bus.
        m_state = std::make_shared<FakeUsbState>();
        m_state->devices = {c.first};
        Backend();
        ASSERT_EQ(WriteHeader(), 2u);
        // The first device stays in the list, marked absent, and the others are added after the
        // write that notices the loss. That write therefore cannot have seen them.
        m_state->devices[0].present = false;
        testing::internal::CaptureStderr();
        EXPECT_EQ(WriteHeader(), 0u);
        m_state->devices.insert(m_state->devices.end(), c.after.begin(), c.after.end());
        // Taken after the loss was noticed, so that a refused case can demand that no further
        // transfer was even attempted.
        const std::size_t sent = m_state->transfers.size();
        const unsigned again = WriteHeader();
        // The first retry looks at once; this lets the second one look again too, so a refusal has
        // to hold, and stay silent, on a real second look rather than through the pause.
        m_clock.Advance(UsbBackend::LOOK_AGAIN_MS);
        WriteHeader();
        const std::string said = testing::internal::GetCapturedStderr();
        // For a refused case c.reopened is -1, which equals no index, so this covers all the
        // devices that appeared.
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            if (static_cast<int>(i) != c.reopened) {
                EXPECT_EQ(m_state->Count("open 1." + std::to_string(c.after[i].info.address)), 0)
                    << "a device that is not the same is never opened";
            }
        }
        if (c.reopened < 0) {
            EXPECT_EQ(again, 0u);
            EXPECT_EQ(m_state->transfers.size(), sent) << "nothing reaches another device";
            for (const auto& other : c.after) {
                EXPECT_EQ(m_state->Count("claim 1." + std::to_string(other.info.address) + " if0"),
                          0);
            }
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1)
                << said; // once, for both calls
            EXPECT_NE(m_backend->Prepare().status, ORVUSB_EXT_OK);
        } else {
            EXPECT_EQ(again, 2u) << said;
            // The index points into c.after, not m_state->devices, where the lost device comes
            // first. In "two with its serial", index 1 is the device at address 6 on port 1-1.
            const auto& chosen = c.after[static_cast<std::size_t>(c.reopened)];
            EXPECT_EQ(m_state->Count("claim 1." + std::to_string(chosen.info.address) + " if0"), 1);
        }
    }
}

// While the device is gone, the bus is looked at again at most every 100 ms of the library's
// clock, however many calls come in between; each of those calls is refused at once.
TEST_F(UsbBackendTest, WhileTheDeviceIsGoneTheBusIsLookedAtAtMostEvery100Ms) {
    m_state->devices = {OnPort(PipeDevice(1, 4, 0x0001, "SN1"), "1-1")};
    Backend();
    ASSERT_EQ(WriteHeader(), 2u);
    // Another serial on another port: a device the backend sees in each listing but may not take.
    m_state->devices.push_back(OnPort(PipeDevice(1, 5, 0x0001, "SN2"), "1-2"));
    m_state->devices[0].present = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(WriteHeader(), 0u); // the transfer that finds it gone
    const struct {
        std::uint64_t advance;
        int lists; // looks at the bus after this step
    } steps[] = {{0, 1}, {0, 1}, {50, 1}, {49, 1}, {1, 2}, {99, 2}, {100, 3}, {250, 4}};
    for (const auto& step : steps) {
        m_clock.Advance(step.advance);
        // Five calls per step show that the number of calls has no influence on the number of
        // looks.
        for (int call = 0; call < 5; ++call) {
            EXPECT_EQ(WriteHeader(), 0u);
        }
        // The extra 1 is the listing made when the device was first opened. That one needed no
        // refresh, so the refresh count below matches the later looks alone.
        EXPECT_EQ(m_state->Count("list"), 1 + step.lists) << "after " << m_clock.now << " ms";
        EXPECT_EQ(m_state->Count("refresh"), step.lists);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(m_state->Count("open 1.5"), 0) << "the other device is not opened to be looked at";
    EXPECT_EQ(m_state->Count("serial 1.5"), 0);

    // Back on its port: taken at the next look, and looked for at once when it goes again.
    m_state->devices[0].present = true;
    m_clock.Advance(UsbBackend::LOOK_AGAIN_MS);
    EXPECT_EQ(WriteHeader(), 2u);
    m_state->devices[0].present = false;
    EXPECT_EQ(WriteHeader(), 0u);
    const int lists = m_state->Count("list");
    // The clock still stands at the look that found the device again, yet this call looks
    // immediately: a successful reopening ends the pause left from the earlier loss.
    EXPECT_EQ(WriteHeader(), 0u);
    EXPECT_EQ(m_state->Count("list"), lists + 1);
}

// The caller judges a step by its count, so a partial or failed transfer must report what really
// moved: 1000 of 4100 bytes on a timeout, not 0 and not 4100.
TEST_F(UsbBackendTest, TransfersReturnTheRealCount) {
    auto device = PipeDevice(1, 4);
    // The script belongs to the device, not to an endpoint, so the calls below must keep this
    // order: three frame writes, an echo read, a frame write and an ack read.
    device.transfers = {
        {UsbError::Timeout, 1000, {}},   // timed out after part of the frame
        {UsbError::Timeout, 0, {}},      // timed out with nothing
        {UsbError::None, 1, {}},         // short
        {UsbError::Overflow, 2, {5, 6}}, // the device sent more than asked for
        {UsbError::Io, 0, {}},
        {UsbError::Pipe, 0, {}}, // stalled: cleared for the next exchange
    };
    m_state->devices = {device};
    auto& backend = Backend();
    std::vector<std::uint8_t> frame(4100, 0x38);
    std::uint8_t echo[2] = {};
    EXPECT_EQ(backend.Write(FRAME_PIPE, frame.data(), 4100, 1000), 1000u);
    EXPECT_EQ(backend.Write(FRAME_PIPE, frame.data(), 4100, 1000), 0u);
    EXPECT_EQ(backend.Write(FRAME_PIPE, frame.data(), 4100, 1000), 1u);
    // An overflow still fills the buffer, and the count stays within the two bytes asked for.
    EXPECT_EQ(backend.Read(ECHO_PIPE, echo, 2, 1000), 2u);
    EXPECT_EQ(echo[1], 6);
    EXPECT_EQ(backend.Write(FRAME_PIPE, frame.data(), 4100, 1000), 0u);
    EXPECT_EQ(backend.Read(ACK_PIPE, echo, 1, 1000), 0u);
    // Endpoint 0x81 is the ack pipe, the one whose read stalled.
    EXPECT_EQ(m_state->Count("halt 1.4 ep0x81"), 1);
    EXPECT_EQ(m_state->Count("open 1.4"), 1); // none of these lose the device
}

// On the bus a timeout of 0 would stand for no limit, so the backend has to replace a caller's 0
// with some other value before the transfer.
TEST_F(UsbBackendTest, ZeroTimeoutDoesNotMeanWaitForEver) {
    m_state->devices = {PipeDevice(1, 4)};
    auto& backend = Backend();
    std::uint8_t header[2] = {};
    EXPECT_EQ(backend.Write(HEADER_PIPE, header, 2, 0), 2u);
    ASSERT_EQ(m_state->transfers.size(), 1u);
    EXPECT_NE(m_state->transfers[0].timeout, 0u);
}

TEST_F(UsbBackendTest, ReleasesTheInterfaceBeforeClosing) {
    m_state->devices = {PipeDevice(1, 4)};
    Backend();
    EXPECT_EQ(WriteHeader(), 2u);
    // Destroying the backend is what lets the device go; the record outlives it because the test
    // holds m_state too.
    m_backend.reset();
    // Guards the index below, which would wrap around on a record with fewer than two calls.
    ASSERT_GE(m_state->calls.size(), 2u);
    EXPECT_EQ(m_state->calls[m_state->calls.size() - 2], "release 1.4 if0");
    EXPECT_EQ(m_state->calls.back(), "close 1.4");
}

// Unlike opening, listing does not refuse several matches: it reports each one with its own
// readiness, including those that cannot be used. The device of another vendor is left out.
TEST_F(UsbBackendTest, ListsEachMatchingDeviceWithWhetherItCanBeUsed) {
    auto locked = PipeDevice(1, 5, 0x0001, "B");
    locked.openError = UsbError::Access;
    auto busy = PipeDevice(1, 6, 0x0002, "C");
    busy.claimError = UsbError::Busy;
    auto other = PipeDevice(1, 7);
    other.info.vendor = 0x1234;
    m_state->devices = {PipeDevice(1, 4, 0x0001, "A"), locked, busy, other};
    // The temporary bus is gone after this statement, which is fine because the result owns its
    // entries. The null last argument says that no device is held open.
    auto listed = ListSelectedDevices(*std::make_unique<test::FakeUsbBus>(m_state), {}, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::vector<ListedDevice>>(listed));
    const auto& devices = std::get<std::vector<ListedDevice>>(listed);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].serial, "A");
    EXPECT_EQ(devices[0].readiness.status, ORVUSB_EXT_OK);
    EXPECT_EQ(devices[1].readiness.status, ORVUSB_EXT_NO_PERMISSION);
    // The serial stays empty when access is denied, whereas the busy device below still shows its
    // own.
    EXPECT_EQ(devices[1].serial, "");
    EXPECT_EQ(devices[2].serial, "C");
    EXPECT_EQ(devices[2].readiness.status, ORVUSB_EXT_OPEN_FAILED);
    EXPECT_EQ(m_state->Count("release 1.4 if0"), 1); // tried, then let go

    // A device this process holds is reported usable without being claimed a second time.
    auto& backend = Backend({0xB464, 0x0001, "A"});
    ASSERT_EQ(backend.Prepare().status, ORVUSB_EXT_OK);
    // With this error in place a second claim would fail, so an OK status for A proves that the
    // listing relied on the held device instead of trying one.
    m_state->devices[0].claimError = UsbError::Busy;
    auto held = ListSelectedDevices(backend.Bus(), backend.Selection(), backend.Held());
    const auto& narrowed = std::get<std::vector<ListedDevice>>(held);
    ASSERT_EQ(narrowed.size(), 2u); // A, and B whose serial could not be read
    EXPECT_EQ(narrowed[0].readiness.status, ORVUSB_EXT_OK);
    EXPECT_EQ(narrowed[1].readiness.status, ORVUSB_EXT_NO_PERMISSION);
}

// A bus that cannot be read is a different answer from a bus without a matching device, so the
// status must not be ORVUSB_EXT_NONE_FOUND.
TEST_F(UsbBackendTest, BusThatCannotBeListed) {
    m_state->listError = UsbError::Io;
    const Readiness readiness = Backend().Prepare();
    EXPECT_EQ(readiness.status, ORVUSB_EXT_OPEN_FAILED);
    EXPECT_NE(readiness.reason.find("cannot list USB devices"), std::string::npos);
}

} // namespace
} // namespace orvusb
