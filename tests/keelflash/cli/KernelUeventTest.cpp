// The kernel's uevent messages as the station without libudev reads them: only the family's USB
// devices, configured ("bind") or gone ("remove"), and nothing from a malformed message.
#include "cli/station/KernelUevent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cli;

namespace {

// Feeds hand-built uevent messages to FamilyEventOfUevent and checks which of them become an
// event, and with what port, direction and serial. A message is a header, then KEY=VALUE fields,
// each part closed by a NUL byte; UsbDevice supplies the fields and Message joins them. The second
// argument of the function under test is a callback that is given a device path and returns the
// serial, so the tests can supply a serial and see which path was asked for.
std::string Message(const std::string& header, const std::vector<std::string>& fields) {
    std::string message = header;
    message.push_back('\0');
    for (const std::string& field : fields) {
        message += field;
        message.push_back('\0');
    }
    return message;
}

// The last component, 1-4.2, is the port that an event is expected to carry: bus 1, port 4, then
// port 2 of the hub there.
const std::string DEVPATH = "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.2";

// The order of the fields matters to the tests, which change SUBSYSTEM, DEVTYPE and PRODUCT by
// their indexes 2, 4 and 5.
std::vector<std::string> UsbDevice(const std::string& action, const std::string& product) {
    return {"ACTION=" + action,   "DEVPATH=" + DEVPATH, "SUBSYSTEM=usb", "DEVNAME=bus/usb/001/005",
            "DEVTYPE=usb_device", "PRODUCT=" + product, "TYPE=0/0/0",    "BUSNUM=001",
            "SEQNUM=4711"};
}

struct Case {
    const char* what;
    std::string message;
    bool event;
    // Compared only when an event is expected; otherwise the value has no effect.
    bool arrived;
};

TEST(KernelUevent, TellsTheFamilysUsbDevicesFromEverythingElse) {
    // Each variant differs from an accepted message in a single field, so a refusal can be put
    // down to that field.
    std::vector<std::string> interface = UsbDevice("bind", "b464/1/100");
    interface[4] = "DEVTYPE=usb_interface";
    std::vector<std::string> noProduct = UsbDevice("bind", "b464/1/100");
    noProduct.erase(noProduct.begin() + 5);
    std::vector<std::string> hid = UsbDevice("bind", "b464/1/100");
    hid[2] = "SUBSYSTEM=hid";
    // The vendor has to match as a whole: b46 is shorter and b4641 longer than b464, and both are
    // refused. The last message is cut at 60 bytes: the header takes 52 and its NUL one, which
    // leaves "ACTION=" with neither value nor NUL.
    const std::vector<Case> cases = {
        {"a configured device of the family",
         Message("bind@" + DEVPATH, UsbDevice("bind", "b464/1/100")), true, true},
        {"a device of the family that went away",
         Message("remove@" + DEVPATH, UsbDevice("remove", "b464/1/100")), true, false},
        {"the first add, before its configuration is readable",
         Message("add@" + DEVPATH, UsbDevice("add", "b464/1/100")), false, false},
        {"another vendor", Message("bind@" + DEVPATH, UsbDevice("bind", "b46/1/100")), false,
         false},
        {"a vendor that only begins like the family's",
         Message("bind@" + DEVPATH, UsbDevice("bind", "b4641/1/100")), false, false},
        {"the device's interface", Message("bind@" + DEVPATH, interface), false, false},
        {"another subsystem", Message("bind@" + DEVPATH, hid), false, false},
        {"no PRODUCT field", Message("bind@" + DEVPATH, noProduct), false, false},
        {"no header line", Message("ACTION=bind", UsbDevice("bind", "b464/1/100")), false, false},
        {"a header alone", std::string("bind@") + DEVPATH, false, false},
        {"an empty message", std::string(), false, false},
        {"fields without their NUL at the end",
         Message("bind@" + DEVPATH, UsbDevice("bind", "b464/1/100")).substr(0, 60), false, false},
    };
    for (const Case& c : cases) {
        const auto event =
            FamilyEventOfUevent(c.message, [](const std::string&) { return std::string("KF-01"); });
        EXPECT_EQ(event.has_value(), c.event) << c.what;
        // Testing the event first avoids reading an empty optional; an unexpected event or the
        // lack of one has already failed the check above.
        if (event && c.event) {
            EXPECT_EQ(event->arrived, c.arrived) << c.what;
            EXPECT_EQ(event->port, "1-4.2") << c.what;
        }
    }
}

TEST(KernelUevent, AnArrivalReadsTheSerialOfItsOwnDevicePath) {
    // Records the path handed to the callback, which shows both whether it was called and for
    // which device.
    std::string asked;
    const auto event =
        FamilyEventOfUevent(Message("bind@" + DEVPATH, UsbDevice("bind", "b464/1/100")),
                            [&](const std::string& devpath) {
                                asked = devpath;
                                return std::string("KF-SAME");
                            });
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(asked, DEVPATH);
    EXPECT_EQ(event->serial, "KF-SAME");

    // Cleared so that a path left from the arrival cannot be taken for a call made during the
    // removal.
    asked.clear();
    const auto gone =
        FamilyEventOfUevent(Message("remove@" + DEVPATH, UsbDevice("remove", "b464/1/100")),
                            [&](const std::string& devpath) {
                                asked = devpath;
                                // A serial that is not empty, so that using the callback on a
                                // removal would show up in gone->serial as well.
                                return std::string("x");
                            });
    ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(asked.empty()) << "a device that went away has no serial to read";
    EXPECT_TRUE(gone->serial.empty());
}

} // namespace
