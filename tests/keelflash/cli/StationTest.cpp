// The station's bookkeeping on scripted device processes: which arrivals start a run, which are
// left alone or tried again, what Ctrl-C does, and what is printed and recorded, in milliseconds.
#include "cli/station/Station.h"
#include "ScriptedProcesses.h"
#include "cli/run/PendingLines.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace cli;

namespace {

using namespace std::chrono_literals;
using Clock = ConfirmWindow::Clock;

// The devices on the bus at the start: port to serial ("" for none, so that the port names it).
const std::map<std::string, std::string> PORTS = {{"1-1", "KF-A"}, {"1-2", "KF-B"}, {"1-3", ""}};

// A device at a port. An empty serial means it has none, and the product is part of its identity,
// so equal serials on different products do not clash.
struct Plugged {
    std::string serial;
    unsigned product = 1;
};

// The bus as a case changes it, named as the device library names devices.
class Bus {
public:
    Bus() {
        for (const auto& [port, serial] : PORTS) {
            // Only the serial is given, so each device at the start has product 1.
            m_devices[port] = {serial};
        }
    }
    void Plug(const std::string& port, Plugged device) { m_devices[port] = std::move(device); }
    void Unplug(const std::string& port) { m_devices.erase(port); }

    // Names a device by its serial when that is unique on the bus, else by its port. At the start
    // 1-1 gives usb:b464:0001:KF-A and 1-3, without a serial, gives usb@1-3. Once a second KF-A of
    // product 1 is at 1-4, both become usb@1-1 and usb@1-4. The answer thus depends on the bus at
    // the moment of the call; a port with no device throws.
    std::string SettingAt(const std::string& port) const {
        const Plugged& device = m_devices.at(port);
        bool shared = device.serial.empty();
        for (const auto& [at, other] : m_devices) {
            shared = shared || (at != port && other.serial == device.serial &&
                                other.product == device.product);
        }
        // "b464:0001:" takes 10 characters and the terminator, so 16 bytes hold any four-digit
        // product.
        char ids[16];
        std::snprintf(ids, sizeof ids, "b464:%04x:", device.product);
        return shared ? "usb@" + port : "usb:" + std::string(ids) + device.serial;
    }

    ListedDevices List(const std::string& setting) const {
        ListedDevices listed;
        // Only the port form finds a device: usb@1-5 gives 1-5. An empty port gives an empty list,
        // as when a device left before it was looked up.
        const std::string port = setting.substr(4); // "usb@PORT"
        const auto found = m_devices.find(port);
        if (found == m_devices.end()) {
            return listed;
        }
        OrvUSBAdvExt_DeviceInfo device{};
        // The name in the answer may differ from the one asked for: usb@1-1 is answered with
        // usb:b464:0001:KF-A while that serial is unique.
        std::snprintf(device.setting, sizeof device.setting, "%s", SettingAt(port).c_str());
        std::snprintf(device.serial, sizeof device.serial, "%s", found->second.serial.c_str());
        std::snprintf(device.port, sizeof device.port, "%s", port.c_str());
        device.vendorId = 0xB464;
        device.productId = found->second.product;
        listed.devices.push_back(device);
        return listed;
    }

private:
    std::map<std::string, Plugged> m_devices;
};

// A device setting, or a port of the bus at the start for the setting of the device there.
std::string SettingOf(const std::string& name) {
    // A new Bus is made for each call, so a port means the device there at the start, whatever the
    // case has plugged or pulled since. Ports that were empty then, such as 1-4, must be written
    // as a whole setting.
    return name.rfind("usb", 0) == 0 ? name : Bus().SettingAt(name);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Going on one byte later may land inside a UTF-8 character, which is harmless: no searched
    // text begins with a continuation byte.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

RunEnd Succeeded() {
    return {RunOutcome::Succeeded, BLOCKS_PER_RUN, 4, 0, -1, true};
}
RunEnd FailedAt1500() {
    return {RunOutcome::Failed, 2266, 2, 5, 1500, true};
}

// One thing that happens to the station. The fields are filled in order, so an arrival with a
// serial must also give ms, as in {Step::Arrive, "1-5", 0, "KF-A"}.
struct Step {
    enum Kind { Arrive, Depart, Finish, Interrupt } kind;
    std::string port;             // Arrive, Depart; Finish: as SettingOf takes it
    long ms = 0;                  // Interrupt: when, from the first interrupt's second's start
    const char* serial = nullptr; // Arrive: a device with this serial is plugged in at the port
    unsigned product = 1;         // (else the one there already arrives)
};

// One row of the table: what the devices will do, what happens, and what must be seen afterwards.
// The name also becomes part of the record file's name, so it must be unique and hold no slash.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, DeviceScript>> scripts; // as SettingOf takes it, in order
    std::vector<Step> steps;
    // Settings not listed are not checked; a count of 0 states that none was started under that
    // setting.
    std::map<std::string, unsigned> runs; // processes started, as SettingOf takes it
    unsigned succeeded, failed;
    std::vector<const char*> said;     // on standard error, in order of the case's steps
    // Compared in full, so a line too many fails as well as one missing.
    std::vector<const char*> recorded; // outcomes, in order
    bool stopsSent = false;
};

class StationTable : public ::testing::Test {
protected:
    // Plays one case on a station, bus and record of its own, then checks counts, messages, record
    // lines and stops. A failed ASSERT leaves only this function, so the cases after it still run.
    void Play(const Case& c) {
        SCOPED_TRACE(c.name);
        ScriptedProcesses processes;
        for (const auto& [port, script] : c.scripts) {
            processes.Script(SettingOf(port), script);
        }
        RecordFile record;
        const std::string recordPath = (m_dir / (std::string("record-") + c.name)).string();
        ASSERT_TRUE(record.Open(recordPath));
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        Station::Setup setup;
        setup.record = &record;
        setup.package = {"p.hex", "aa", "bb"};
        setup.processes = processes.Factory();
        // The station's list function refers to this bus, so it is declared before the station and
        // outlives it.
        Bus bus;
        setup.list = [&bus](const std::string& setting) { return bus.List(setting); };
        setup.out = out;
        setup.err = err;
        Station station(std::move(setup));
        // The times are made up, so no case really waits. Step times are added to 0.9 s: 4900
        // gives 5.8 s, whose whole seconds are 5 apart from the first though only 4.9 s passed,
        // and 5600 gives 6.5 s.
        const Clock::time_point start = Clock::time_point(900ms); // late in a second
        // Runs the station's loop without waiting, since scripted processes have written all they
        // will by the time they are polled. The rounds are fixed because a run that waits for
        // Finish would never let a loop until idle end. A retry started at the end of one round is
        // served in the following ones.
        auto pump = [&] {
            for (int i = 0; i < 50; ++i) {
                std::vector<pollfd> none;
                station.Runs().Service(0, none);
                station.Runs().ForgetEnded();
                station.StartRetries();
            }
        };
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Arrive:
                // Without a serial the bus stays as it is and the device already there arrives
                // again, with no departure before it.
                if (step.serial != nullptr) {
                    bus.Plug(step.port, {step.serial, step.product});
                }
                if (!station.Closing()) { // as the station's loop passes arrivals on
                    station.Arrived(step.port);
                }
                break;
            case Step::Depart:
                // The bus changes before the station hears of it, so that a lookup made in the
                // call no longer finds the device; an arrival plugs in first for the same reason.
                bus.Unplug(step.port);
                station.Departed(step.port);
                break;
            case Step::Finish:
                // Finds the run by the setting it started under, so 1-1 still ends KF-A's run
                // after the device has moved to another port.
                processes.Finish(SettingOf(step.port));
                break;
            case Step::Interrupt:
                station.Interrupted(start + std::chrono::milliseconds(step.ms));
                break;
            }
            // Lets each step take full effect before the next: a script that ends at the go is
            // over by then, while one from RunsUntilFinished is still running.
            pump();
        }
        for (const auto& [port, count] : c.runs) {
            EXPECT_EQ(processes.StartedFor(SettingOf(port)), count) << port;
        }
        EXPECT_EQ(station.Succeeded(), c.succeeded);
        EXPECT_EQ(station.FailedCount(), c.failed);
        const std::string said = WrittenText(err);
        size_t at = 0;
        for (const char* text : c.said) {
            // Searching on from the last match is what checks the order; texts between the
            // expected ones are allowed.
            at = said.find(text, at);
            ASSERT_NE(at, std::string::npos) << text << " in:\n" << said;
        }
        const std::string shown = WrittenText(out);
        size_t goes = 0;
        // Counts the goes that processes accepted, not the processes started: in the refused case
        // two start but only the second gets a go, so one line is expected.
        for (const auto& seen : processes.Started()) {
            goes += std::count(seen->commands.begin(), seen->commands.end(), FleetCommand::Go);
        }
        EXPECT_EQ(Count(shown, "升级中"), goes) << "a line for each run that starts: " << shown;
        EXPECT_EQ(Count(shown, "升级成功"), c.succeeded) << shown;
        const std::vector<std::string> recorded =
            testsupport::Lines(testsupport::ReadFile(recordPath));
        // Must hold before the loop, which indexes both lists by the same number. No script here
        // records itself, so these lines come from the station's side.
        ASSERT_EQ(recorded.size(), c.recorded.size());
        for (size_t i = 0; i < recorded.size(); ++i) {
            // The quotes on both sides make the whole value match, not just a part of it.
            EXPECT_NE(recorded[i].find(std::string("\"outcome\":\"") + c.recorded[i] + "\""),
                      std::string::npos)
                << recorded[i];
        }
        bool stops = false;
        for (const auto& seen : processes.Started()) {
            // One accepted stop in any process is enough; how many runs were stopped shows in the
            // recorded outcomes.
            for (FleetCommand command : seen->commands) {
                stops = stops || command == FleetCommand::Stop;
            }
        }
        EXPECT_EQ(stops, c.stopsSent);
        std::fclose(out);
        std::fclose(err);
    }

    // Declared before m_dir, which is initialised from it.
    testsupport::TempDir m_folder;
    const std::filesystem::path m_dir = m_folder.Path();
};

TEST_F(StationTable, ArrivalsEndsRetriesAndInterrupts) {
    // Stays in progress until a Finish step or a stop, so that arrivals and interrupts can be
    // placed during the run.
    const DeviceScript running = RunsUntilFinished(Succeeded());
    // Fails within the pump of its own arrival, so the next step finds the run over. Only one
    // script is queued, and the retry then takes the default success, hence "failed", "succeeded".
    const DeviceScript failing = EndsWith(FailedAt1500());
    const DeviceScript runningToFail = RunsUntilFinished(FailedAt1500());
    // In the twin case the first KF-A runs under its serial and the second, at 1-4, under usb@1-4.
    // When the first comes back its setting has become usb@1-1, yet it must be known as upgraded,
    // so that setting starts 0 processes. In the last case the interrupts fall at 0, 5600 and 6000
    // ms: the second is too late to stop anything, but the third comes 400 ms after it and does.
    const Case cases[] = {
        {"an arrival is upgraded once; plugged in again it is left alone",
         {},
         {{Step::Arrive, "1-1"}, {Step::Arrive, "1-1"}},
         {{"1-1", 1}},
         1,
         0,
         {"KF-A (usb:b464:0001:KF-A) was upgraded in this station run already; left alone"},
         {"succeeded"}},
        {"a device without a serial of its own is known by its port",
         {},
         {{Step::Arrive, "1-3"}, {Step::Arrive, "1-3"}},
         {{"1-3", 1}},
         1,
         0,
         {"- (usb@1-3) was upgraded in this station run already; left alone"},
         {"succeeded"}},
        {"a failed device is tried again when plugged in again",
         {{"1-1", failing}},
         {{Step::Arrive, "1-1"}, {Step::Arrive, "1-1"}},
         {{"1-1", 2}},
         1,
         1,
         {},
         {"failed", "succeeded"}},
        {"plugged in again during a run that fails: tried again after it",
         {{"1-1", runningToFail}},
         {{Step::Arrive, "1-1"}, {Step::Arrive, "1-1"}, {Step::Finish, "1-1"}},
         {{"1-1", 2}},
         1,
         1,
         {},
         {"failed", "succeeded"}},
        {"plugged in again during a run that succeeds: not again",
         {{"1-1", running}},
         {{Step::Arrive, "1-1"}, {Step::Arrive, "1-1"}, {Step::Finish, "1-1"}},
         {{"1-1", 1}},
         1,
         0,
         {},
         {"succeeded"}},
        {"a failed device plugged in again at another port is tried again there",
         {{"1-1", runningToFail}},
         {{Step::Arrive, "1-1"},
          {Step::Depart, "1-1"},
          {Step::Arrive, "1-5", 0, "KF-A"},
          {Step::Depart, "1-5"},
          {Step::Arrive, "1-7", 0, "KF-A"},
          {Step::Finish, "1-1"}},
         {{"1-1", 2}},
         1,
         1,
         {},
         {"failed", "succeeded"}},
        {"a failed device moved to another port after its run is tried again there",
         {{"1-1", failing}},
         {{Step::Arrive, "1-1"}, {Step::Depart, "1-1"}, {Step::Arrive, "1-6", 0, "KF-A"}},
         {{"1-1", 2}},
         1,
         1,
         {},
         {"failed", "succeeded"}},
        {"a twin with the same serial is another device, and the first keeps its key",
         {},
         {{Step::Arrive, "1-1"},
          {Step::Arrive, "1-4", 0, "KF-A"},
          {Step::Depart, "1-1"},
          {Step::Arrive, "1-1", 0, "KF-A"},
          {Step::Arrive, "1-4"}},
         {{"1-1", 1}, {"usb@1-4", 1}, {"usb@1-1", 0}},
         2,
         0,
         {"KF-A (usb@1-1) was upgraded in this station run already; left alone",
          "KF-A (usb@1-4) was upgraded in this station run already; left alone"},
         {"succeeded", "succeeded"}},
        {"the same serial on another product is another device",
         {},
         {{Step::Arrive, "1-1"}, {Step::Arrive, "1-6", 0, "KF-A", 2}},
         {{"1-1", 1}, {"usb:b464:0002:KF-A", 1}},
         2,
         0,
         {},
         {"succeeded", "succeeded"}},
        {"a refused device counts as failed and is tried again",
         {{"1-2", Refuses("it is busy")}},
         {{Step::Arrive, "1-2"}, {Step::Arrive, "1-2"}},
         {{"1-2", 2}},
         1,
         1,
         {},
         {"unusable", "succeeded"}},
        {"Ctrl-C takes no more devices and lets the running one finish",
         {{"1-1", running}},
         {{Step::Arrive, "1-1"},
          {Step::Interrupt, "", 0},
          {Step::Arrive, "1-2"},
          {Step::Finish, "1-1"}},
         {{"1-1", 1}, {"1-2", 0}},
         1,
         0,
         {"taking no more devices"},
         {"succeeded"}},
        {"a second Ctrl-C within 5 s stops the running ones",
         {{"1-1", running}, {"1-2", running}},
         {{Step::Arrive, "1-1"},
          {Step::Arrive, "1-2"},
          {Step::Interrupt, "", 0},
          {Step::Interrupt, "", 4900}},
         {{"1-1", 1}, {"1-2", 1}},
         0,
         2,
         {"taking no more devices", "stopping the running upgrades"},
         {"stopped", "stopped"},
         true},
        {"a second Ctrl-C 5.6 s later only says the station still waits",
         {{"1-1", running}},
         {{Step::Arrive, "1-1"},
          {Step::Interrupt, "", 0},
          {Step::Interrupt, "", 5600},
          {Step::Finish, "1-1"}},
         {{"1-1", 1}},
         1,
         0,
         {"taking no more devices", "still waiting for the running upgrades"},
         {"succeeded"}},
        {"a third within 5 s of a late second stops",
         {{"1-1", running}},
         {{Step::Arrive, "1-1"},
          {Step::Interrupt, "", 0},
          {Step::Interrupt, "", 5600},
          {Step::Interrupt, "", 6000}},
         {{"1-1", 1}},
         0,
         1,
         {"still waiting", "stopping the running upgrades"},
         {"stopped"},
         true},
    };
    for (const Case& c : cases) {
        // Nothing carries over between cases, so they can be reordered or added to freely as long
        // as the names differ.
        Play(c);
    }
}

} // namespace
