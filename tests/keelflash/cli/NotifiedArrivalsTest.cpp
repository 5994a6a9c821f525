// The station's arrivals as Windows' device notifications bring them (NotifiedArrivals): which
// symbolic links name a device of the family, and a station fed with faked notifications, as
// the system's thread hands them over, on scripted device processes.
#include "cli/station/NotifiedArrivals.h"
#include "ScriptedProcesses.h"
#include "cli/run/PendingLines.h"
#include "cli/station/Station.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using namespace cli;

namespace {

const std::string USB_CLASS = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

TEST(NotifiedArrivals, TheDeviceASymbolicLinkNames) {
    struct Case {
        const char* link;
        std::optional<InterfaceDevice> device;
    };
    const Case cases[] = {
        {"\\\\?\\USB#VID_B464&PID_0001#KF-A#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         InterfaceDevice{0xB464, 1, "KF-A", true}},
        // The system often spells the whole link in small letters.
        {"\\\\?\\usb#vid_b464&pid_00a2#kf-a#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         InterfaceDevice{0xB464, 0xA2, "kf-a", true}},
        // A device without a serial is named by where it is.
        {"\\\\?\\USB#VID_B464&PID_0001#5&2a3b1c&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         InterfaceDevice{0xB464, 1, "5&2a3b1c&0&3", false}},
        {"\\\\?\\USB#VID_046D&PID_C52B#ABC#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         InterfaceDevice{0x046D, 0xC52B, "ABC", true}},
        {"\\\\?\\HID#VID_B464&PID_0001#KF-A#{4d1e55b2-f16f-11cf-88cb-001111000030}", std::nullopt},
        {"\\\\?\\USB#VID_B464#KF-A#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", std::nullopt},
        {"\\\\?\\USB#VID_B46G&PID_0001#KF-A#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", std::nullopt},
        {"\\\\?\\USB#VID_B464&PID_0001##{a5dcbf10-6530-11d2-901f-00c04fb951ed}", std::nullopt},
        {"\\\\?\\USB#VID_B464&PID_0001#KF-A", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceOfInterface(c.link), c.device) << c.link;
    }
}

// The devices on the bus, as the device library lists them by their IDs.
ListedDevices Bus(const std::string& setting) {
    ListedDevices listed;
    if (setting != "usb:b464:0001") {
        return listed;
    }
    for (const char* serial : {"KF-A", "KF-B", ""}) {
        OrvUSBAdvExt_DeviceInfo device{};
        std::snprintf(device.setting, sizeof device.setting, "%s%s", "usb:b464:0001:", serial);
        if (serial[0] == '\0') {
            std::snprintf(device.setting, sizeof device.setting, "usb:b464:0001");
        }
        std::snprintf(device.serial, sizeof device.serial, "%s", serial);
        device.vendorId = 0xB464;
        device.productId = 1;
        listed.devices.push_back(device);
    }
    return listed;
}

std::string Link(const std::string& instance, const std::string& ids = "VID_B464&PID_0001") {
    return "\\\\?\\USB#" + ids + "#" + instance + USB_CLASS;
}

class NotifiedStation : public ::testing::Test {
protected:
    NotifiedStation() {
        Station::Setup setup;
        setup.processes = m_processes.Factory();
        setup.list = [this](const std::string& setting) { return m_arrivals.ListAt(setting); };
        setup.out = m_out;
        setup.err = m_err;
        m_station = std::make_unique<Station>(std::move(setup));
    }
    ~NotifiedStation() override {
        m_station.reset();
        // Its lines are written by PendingLines' thread: all out before the files close.
        PendingLines::Flush(std::chrono::seconds(10));
        std::fclose(m_out);
        std::fclose(m_err);
    }

    // The station's loop until the notifications waiting are dealt with; waits up to 10 s for
    // the first.
    void Loop() {
        bool woken = false;
        for (int round = 0; round < 50; ++round) {
            std::vector<pollfd> extra = {{m_arrivals.Fd(), POLLIN, 0}};
            m_station->Runs().Service(woken ? 0 : 10000, extra);
            m_station->Runs().ForgetEnded();
            if (extra[0].revents != 0) {
                woken = true;
                while (const std::optional<DeviceEvent> event = m_arrivals.Receive()) {
                    if (event->arrived) {
                        m_station->Arrived(event->port);
                    }
                }
            }
            m_station->StartRetries();
        }
        EXPECT_TRUE(woken) << "the notification did not wake the loop";
    }

    std::string Said() {
        PendingLines::Flush(std::chrono::seconds(10));
        std::fflush(m_err);
        std::rewind(m_err);
        std::string text;
        char chunk[512];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, m_err)) > 0;) {
            text.append(chunk, got);
        }
        return text;
    }

    ScriptedProcesses m_processes;
    NotifiedArrivals m_arrivals{"faked notifications", Bus};
    std::FILE* m_out = std::tmpfile();
    std::FILE* m_err = std::tmpfile();
    std::unique_ptr<Station> m_station;
};

TEST_F(NotifiedStation, AnArrivalStartsARunOnceAFailedOneIsTriedAgain) {
    m_processes.Script("usb:b464:0001:KF-B",
                       EndsWith({RunOutcome::Failed, 2266, 2, 5, 1500, true}));
    // From the system's thread, in the link's small letters.
    std::thread([this] {
        m_arrivals.Notify(true, "\\\\?\\usb#vid_b464&pid_0001#kf-a" + USB_CLASS);
    }).join();
    Loop();
    EXPECT_EQ(m_processes.StartedFor("usb:b464:0001:KF-A"), 1u);
    EXPECT_EQ(m_station->Succeeded(), 1u);

    // Plugged in again after its success: left alone. Its leaving starts nothing either.
    m_arrivals.Notify(false, Link("KF-A"));
    m_arrivals.Notify(true, Link("KF-A"));
    Loop();
    EXPECT_EQ(m_processes.StartedFor("usb:b464:0001:KF-A"), 1u);
    EXPECT_NE(Said().find("KF-A (usb:b464:0001:KF-A) was upgraded in this station run already"),
              std::string::npos);

    // A failed one is tried again at its next arrival.
    m_arrivals.Notify(true, Link("KF-B"));
    Loop();
    EXPECT_EQ(m_processes.StartedFor("usb:b464:0001:KF-B"), 1u);
    EXPECT_EQ(m_station->FailedCount(), 1u);
    m_arrivals.Notify(true, Link("KF-B"));
    Loop();
    EXPECT_EQ(m_processes.StartedFor("usb:b464:0001:KF-B"), 2u);
    EXPECT_EQ(m_station->Succeeded(), 2u);

    // A device without a serial is found by its IDs among those without one.
    m_arrivals.Notify(true, Link("5&2a3b1c&0&3"));
    Loop();
    EXPECT_EQ(m_processes.StartedFor("usb:b464:0001"), 1u);
}

TEST_F(NotifiedStation, OtherDevicesAndUnknownSerialsStartNothing) {
    m_arrivals.Notify(true, Link("ABC", "VID_046D&PID_C52B"));
    m_arrivals.Notify(true, Link("KF-Z")); // of the family, but not on the bus (gone again)
    m_arrivals.Notify(true,
                      "\\\\?\\HID#VID_B464&PID_0001#KF-A#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    Loop();
    EXPECT_TRUE(m_processes.Started().empty());
}

} // namespace
