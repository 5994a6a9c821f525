// A device's own texts (its serial, the library's reasons and lines that name it) on their way
// to a terminal, on scripted device processes: escaped in the fleet's table and the station's
// lines, kept as they are in the record.
#include "ScriptedProcesses.h"
#include "cli/fleet/Fleet.h"
#include "cli/fleet/FleetReport.h"
#include "cli/run/PendingLines.h"
#include "cli/station/Station.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace cli;

namespace {

// A serial that would clear the screen, retitle the terminal and, through a C1 CSI in UTF-8 and
// a raw 0x9B, paint in red.
const std::string SERIAL = "KF\x1b[2J\x1b]0;owned\x07\xc2\x9b"
                           "31m\x9b"
                           "1m";
const std::string SERIAL_SHOWN = "KF\\x1B[2J\\x1B]0;owned\\x07\\xC2\\x9B31m\\x9B1m";
const std::string LINE = "OrvUSBDevAdv: device serial " + SERIAL + " went away";
const std::string LINE_SHOWN = "OrvUSBDevAdv: device serial " + SERIAL_SHOWN + " went away";

RunEnd Succeeded() {
    return {RunOutcome::Succeeded, BLOCKS_PER_RUN, 4, 0, -1, true};
}

// No byte a terminal would act on: C0 but the line end, DEL, C1 in UTF-8 or raw.
void ExpectNoControls(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F || byte == 0x9B)
            << "byte " << i << " of: " << text;
        EXPECT_FALSE(byte == 0xC2 && i + 1 < text.size() &&
                     static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            << "byte " << i << " of: " << text;
    }
}

struct NoEvents : Fleet::Events {};

TEST(ShownDeviceText, TheFleetTableEscapesASerialInPlace) {
    ScriptedProcesses processes;
    processes.Script("usb@1-1", EndsWith(Succeeded()));
    processes.Script("usb@1-2", Refuses("the device " + SERIAL + " is in use"));
    NoEvents events;
    Fleet fleet(-1, events, processes.Factory());
    fleet.Start({"usb@1-1", SERIAL, 0xB464, 1});
    fleet.Start({"usb@1-2", "升级-" + SERIAL, 0xB464, 1});
    for (int i = 0; i < 200 && fleet.AnyActive(); ++i) {
        for (auto& run : fleet.Runs()) {
            fleet.Go(*run);
        }
        std::vector<pollfd> none;
        fleet.Service(0, none);
    }
    const std::string table = RunTable(fleet.Runs());
    ExpectNoControls(table);
    const size_t first = table.find("\nusb@1-1  " + SERIAL_SHOWN + "  ");
    EXPECT_NE(first, std::string::npos) << table;
    // Columns line up by what the terminal shows: 升 takes two.
    const size_t second = table.find("\nusb@1-2  升级-" + SERIAL_SHOWN + "  ");
    EXPECT_NE(second, std::string::npos) << table;
    EXPECT_NE(table.find("the device " + SERIAL_SHOWN + " is in use"), std::string::npos) << table;
    // The record keeps the serial as the device gave it.
    EXPECT_EQ(RecordOf(*fleet.Runs().front(), {"p.hex", "aa", "bb"}).serial, SERIAL);
}

TEST(ShownDeviceText, TheStationsLinesEscapeTheSerialAndTheDevicesLines) {
    ScriptedProcesses processes;
    DeviceScript script = EndsWith(Succeeded());
    script.output = LINE;
    processes.Script("usb@1-9", script);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    Station::Setup setup;
    setup.processes = processes.Factory();
    setup.list = [](const std::string&) {
        ListedDevices listed;
        OrvUSBAdvExt_DeviceInfo device{};
        std::snprintf(device.setting, sizeof device.setting, "usb@1-9");
        std::snprintf(device.serial, sizeof device.serial, "%s", SERIAL.c_str());
        std::snprintf(device.port, sizeof device.port, "1-9");
        device.vendorId = 0xB464;
        device.productId = 1;
        listed.devices.push_back(device);
        return listed;
    };
    setup.out = out;
    setup.err = err;
    Station station(std::move(setup));
    station.Arrived("1-9");
    for (int i = 0; i < 200 && station.Runs().AnyActive(); ++i) {
        std::vector<pollfd> none;
        station.Runs().Service(0, none);
    }
    station.Runs().ForgetEnded();
    station.Arrived("1-9"); // upgraded already: a note that names it
    const std::string shown = WrittenText(out), said = WrittenText(err);
    ExpectNoControls(shown);
    ExpectNoControls(said);
    EXPECT_NE(shown.find("  " + SERIAL_SHOWN + "  usb@1-9  升级中"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  " + SERIAL_SHOWN + "  usb@1-9  升级成功"), std::string::npos) << shown;
    EXPECT_NE(said.find("usb@1-9: " + LINE_SHOWN), std::string::npos) << said;
    EXPECT_NE(said.find(SERIAL_SHOWN + " (usb@1-9) was upgraded"), std::string::npos) << said;
    std::fclose(out);
    std::fclose(err);
}

} // namespace
