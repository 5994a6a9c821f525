// keelflash-cli with several emulated devices: upgrade --device A --device B and --all, the table,
// the exit status, the record, Ctrl-C, and devices named that cannot be used. Tests named
// RealTime* run whole upgrades with real pauses (about 40 s) and carry the realtime label.
#include "support/CliProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using testsupport::BLOCK;
using testsupport::FAILED;
using testsupport::FillPipe;
using testsupport::FLASH_BYTES;
using testsupport::Lines;
using testsupport::Outcome;
using testsupport::OutputFiles;
using testsupport::ReadFile;
using testsupport::ReadPipeUntil;
using testsupport::Streams;
using testsupport::SUCCEEDED;
using testsupport::TempDir;
using testsupport::WaitForText;

// The table's line of one device.
std::string RowOf(const std::string& out, const std::string& device) {
    for (const std::string& line : Lines(out)) {
        if (line.rfind(device + " ", 0) == 0) {
            return line;
        }
    }
    return {};
}

// A package with data in a few blocks: 3766 (sent first), 2000, 1500 and 0.
void WritePackage(const fs::path& path) {
    std::map<uint32_t, uint8_t> bytes;
    for (uint32_t block : {3766u, 2000u, 1500u, 0u}) {
        for (uint32_t offset = 0; offset < 64; ++offset) {
            bytes[block * BLOCK + offset] = static_cast<uint8_t>(block + offset);
        }
    }
    testsupport::WritePackage(path, bytes);
}

// The device bytes the package puts at `address`, 0xFF where it has none.
uint8_t ImageByte(size_t address) {
    const size_t block = address / BLOCK, offset = address % BLOCK;
    if ((block == 3766 || block == 2000 || block == 1500 || block == 0) && offset < 64) {
        return static_cast<uint8_t>(block + offset);
    }
    return 0xFF;
}

class CliFleet : public ::testing::Test {
protected:
    void SetUp() override { WritePackage(m_dir / "package.hex"); }

    std::string Flash(const std::string& name) const { return (m_dir / name).string(); }

    // Where a run's output goes: NAME.out and NAME.err, appended to (a device process's record
    // line on /dev/stderr is not overwritten by its supervisor's next line).
    OutputFiles Files(const std::string& name) const {
        return {m_dir / (name + ".out"), m_dir / (name + ".err"), true};
    }
    // Starts keelflash-cli with `args` and this process's environment, or with `streams`.
    pid_t Start(const std::vector<std::string>& args, const std::string& name = "run",
                const Streams& streams = {}) {
        std::vector<std::string> argv = {KEELFLASH_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::Spawn(argv, testsupport::Environment({}), streams, Files(name));
    }
    // Waits for the run as long as it takes (the test's own time limit bounds it).
    Outcome Wait(pid_t pid, const std::string& name = "run") {
        return testsupport::Wait(pid, std::chrono::hours(24), Files(name));
    }
    Outcome Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

    // The flash file equals the image in blocks 3766 down to `lowest`, and is erased below it.
    void ExpectFlash(const std::string& file, size_t lowest) {
        SCOPED_TRACE(file);
        const std::string flash = ReadFile(file);
        ASSERT_EQ(flash.size(), FLASH_BYTES);
        for (size_t a = 0; a < FLASH_BYTES; a += 16) {
            const uint8_t expected = a / BLOCK >= lowest ? ImageByte(a) : 0xFF;
            ASSERT_EQ(static_cast<uint8_t>(flash[a]), expected) << "address " << a;
        }
    }

    std::string Package() const { return (m_dir / "package.hex").string(); }

    void PlayKilledSupervisor(const std::vector<int>& signalOfDevice);
    void PlayRecordCase(const struct RecordCase& c);

    TempDir m_folder;
    const fs::path m_dir = m_folder.Path();
};

std::vector<nlohmann::json> RecordLines(const std::string& text) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : Lines(text)) {
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

TEST_F(CliFleet, RealTimeOneFailingDeviceDoesNotStopTheOthers) {
    const std::string a = Flash("a.bin"), b = Flash("b.bin"), c = Flash("c.bin"),
                      d = Flash("d.bin"), e = Flash("e.bin");
    const std::string record = (m_dir / "record.jsonl").string();
    const std::string failing = "emulator+shortframe@1500x6:" + b;
    // Two supervisors at once, sharing one record file: --all over a list, and --device twice.
    const pid_t all = Start({"upgrade", Package(), "--all", "--record", record, "--device",
                             "emulator:" + a + ";" + failing + ";emulator:" + c},
                            "all");
    const pid_t named = Start({"upgrade", Package(), "--device", "emulator:" + d, "--device",
                               "emulator+badsum@2000x5:" + e, "--record", record},
                              "named");
    const Outcome r = Wait(all, "all");
    const Outcome n = Wait(named, "named");

    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(RowOf(r.out, "emulator:" + a).find(SUCCEEDED), std::string::npos) << r.out;
    EXPECT_NE(RowOf(r.out, "emulator:" + c).find(SUCCEEDED), std::string::npos) << r.out;
    const std::string failedRow = RowOf(r.out, failing);
    EXPECT_NE(failedRow.find(FAILED), std::string::npos) << r.out;
    EXPECT_NE(failedRow.find("block 1500 failed"), std::string::npos) << r.out;
    ExpectFlash(a, 0);
    ExpectFlash(c, 0);
    ExpectFlash(b, 1501);

    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_NE(RowOf(n.out, "emulator:" + d).find(SUCCEEDED), std::string::npos) << n.out;
    EXPECT_NE(RowOf(n.out, "emulator+badsum@2000x5:" + e).find(SUCCEEDED), std::string::npos)
        << "five failed attempts leave the sixth: " << n.out;
    ExpectFlash(d, 0);
    ExpectFlash(e, 0);

    const std::vector<nlohmann::json> records = RecordLines(ReadFile(record));
    ASSERT_EQ(records.size(), 5u) << ReadFile(record);
    std::map<std::string, nlohmann::json> byDevice;
    for (const auto& line : records) {
        byDevice[line["device"]] = line;
    }
    for (const std::string& device : {"emulator:" + a, failing, "emulator:" + c, "emulator:" + d,
                                      "emulator+badsum@2000x5:" + e}) {
        SCOPED_TRACE(device);
        ASSERT_TRUE(byDevice.count(device));
        const nlohmann::json& line = byDevice[device];
        const bool ok = device != failing;
        EXPECT_EQ(line["outcome"], ok ? "succeeded" : "failed");
        EXPECT_EQ(line["exit_status"], ok ? 0 : 5);
        EXPECT_EQ(line["blocks_sent"], ok ? 4 : 2);
        EXPECT_EQ(line["package"], Package());
        EXPECT_EQ(line["package_sha256"].get<std::string>().size(), 64u);
        EXPECT_EQ(line["sent_sha256"].get<std::string>().size(), 64u);
        EXPECT_EQ(line["vendor"], "b464");
        EXPECT_EQ(line["product"], "0001");
        EXPECT_LT(line["started"].get<std::string>(), line["ended"].get<std::string>());
        if (ok) {
            EXPECT_TRUE(line["last_link_status"].is_null());
        } else {
            EXPECT_EQ(line["last_link_status"], 5);
            EXPECT_EQ(line["failed_block"], 1500);
        }
    }
    EXPECT_EQ(byDevice["emulator:" + a]["sent_sha256"], byDevice["emulator:" + d]["sent_sha256"]);
}

// The process group of each child of `parent`.
std::vector<pid_t> ChildGroups(pid_t parent) {
    std::vector<pid_t> groups;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state;
        int ppid, pgrp;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            ppid == parent) {
            groups.push_back(pgrp);
        }
    }
    return groups;
}

TEST_F(CliFleet, FirstInterruptWarnsASecondStopsEveryRun) {
    const std::string a = Flash("a.bin"), b = Flash("b.bin");
    const pid_t pid =
        Start({"upgrade", Package(), "--device", "emulator:" + a, "--device", "emulator:" + b});
    ASSERT_TRUE(WaitForText(m_dir / "run.err", "10%", std::chrono::seconds(30)));
    // Its runs are in process groups of their own: the terminal's Ctrl-C reaches only it.
    const std::vector<pid_t> groups = ChildGroups(pid);
    EXPECT_EQ(groups.size(), 2u);
    for (pid_t group : groups) {
        EXPECT_NE(group, getpgid(pid));
    }
    kill(pid, SIGINT);
    ASSERT_TRUE(WaitForText(m_dir / "run.err", "half-written", std::chrono::seconds(10)));
    // Well inside the 5 s: the next progress line comes only 5 s after the last one, which on a
    // busy machine can already be past the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the runs go on after the first interrupt";
    kill(pid, SIGINT);
    const Outcome r = Wait(pid);
    EXPECT_EQ(r.status, 5) << r.err;
    for (const std::string& file : {a, b}) {
        const std::string row = RowOf(r.out, "emulator:" + file);
        EXPECT_NE(row.find(FAILED), std::string::npos) << r.out;
        EXPECT_NE(row.find("stopped"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.err.find("50%"), std::string::npos) << "stopped long before the end";
    ExpectFlash(a, 2001); // block 3766 went out before the stop, 2000 (at 47 %) did not
}

// The second interrupt counts within 5 s of the first on the monotonic clock: one 5.6 s later
// only warns again, even when the two fall 5 wall-clock seconds apart (the first just after a
// second began).
TEST_F(CliFleet, AnInterruptMoreThanFiveSecondsAfterTheFirstOnlyWarnsAgain) {
    using namespace std::chrono;
    const std::string a = Flash("a.bin"), b = Flash("b.bin");
    const pid_t pid =
        Start({"upgrade", Package(), "--device", "emulator:" + a, "--device", "emulator:" + b});
    ASSERT_TRUE(testsupport::WaitForText(m_dir / "run.err", "10%", seconds(30)));
    // 50 ms into a wall-clock second.
    const auto intoSecond = system_clock::now().time_since_epoch() % seconds(1);
    std::this_thread::sleep_for((milliseconds(1050) - duration_cast<milliseconds>(intoSecond)) %
                                seconds(1));
    const auto first = steady_clock::now();
    kill(pid, SIGINT);
    ASSERT_TRUE(testsupport::WaitForText(m_dir / "run.err", "half-written", seconds(5)));
    std::this_thread::sleep_until(first + milliseconds(5600));
    kill(pid, SIGINT);
    std::this_thread::sleep_for(milliseconds(800));
    const std::string err = ReadFile(m_dir / "run.err");
    EXPECT_EQ(err.find("stopping every run"), std::string::npos) << err;
    EXPECT_NE(err.find("half-written", err.find("half-written") + 1), std::string::npos)
        << "a second warning: " << err;
    // A third within 5 s of the second stops.
    kill(pid, SIGINT);
    const Outcome r = Wait(pid);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("stopping every run"), std::string::npos) << r.err;
}

// The supervisor's standard output and error in a pipe that nobody reads any more: two SIGINTs
// still stop every run and end the program, each device's flash kept.
TEST_F(CliFleet, AStalledOutputHoldsNoStop) {
    const std::string a = Flash("a.bin"), b = Flash("b.bin");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Streams intoPipe;
    intoPipe.out = intoPipe.err = ends[1];
    const pid_t pid =
        Start({"upgrade", Package(), "--device", "emulator:" + a, "--device", "emulator:" + b},
              "run", intoPipe);
    ASSERT_GT(pid, 0);
    std::string seen;
    ASSERT_TRUE(ReadPipeUntil(ends[0], "10%", seen)) << seen;
    const int filler = FillPipe(ends[1]);
    ASSERT_GE(filler, 0);
    // Its next progress line is held (one per tenth of each run).
    std::this_thread::sleep_for(std::chrono::seconds(5));
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the supervisor did not end";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    }
    for (const std::string& file : {a, b}) {
        EXPECT_EQ(ReadFile(file).size(), FLASH_BYTES) << file;
    }
    close(filler);
    close(ends[0]);
    close(ends[1]);
}

TEST_F(CliFleet, ADeviceThatCannotBeUsedStopsAllBeforeAnythingIsWritten) {
    const std::string good = "emulator:" + Flash("good.bin");
    fs::create_directory(m_dir / "folder.bin");
    ::mkfifo((m_dir / "fifo.bin").c_str(), 0644);
    enum Naming { Repeated, AllWithList, AllRepeated };
    const struct {
        std::vector<std::string> devices;
        const char* said;
        Naming naming = Repeated; // --device each, or --all with them as one list or each
        size_t times = 0;         // lines that say it; 0: at least one
    } cases[] = {
        {{good, "emulator+nosuch@1:" + Flash("x.bin")}, "malformed fault list"},
        {{good, "usb@1-"}, "names no bus and port path"},
        {{good, "emulator:" + Flash("no-such-folder/x.bin")}, "does not exist"},
        {{good, "emulator:" + Flash("folder.bin")}, "not a regular file"},
        {{good, "emulator:" + Flash("fifo.bin")}, "not a regular file"},
        {{good, good}, "named twice"},
        {{good, "usb@9-9"}, "no such device"},
        {{good, "usb@9-9", "usb@9-8"}, "was found for \"usb@9-", AllWithList, 2},
        {{good, "usb@9-9"}, "was found for \"usb@9-9\"", AllRepeated, 1},
        {{good, good}, "named twice", AllWithList, 1},
        {{good, "emulator:" + Flash("other.bin"), good}, "named twice", AllRepeated, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devices.back() + (c.naming == Repeated ? "" : " with --all"));
        // The package after the devices: each --device takes one value.
        std::vector<std::string> args = {"upgrade"};
        if (c.naming != Repeated) {
            args.push_back("--all");
        }
        std::string list;
        for (const std::string& device : c.devices) {
            list += (list.empty() ? "" : ";") + device;
            if (c.naming != AllWithList) {
                args.push_back("--device");
                args.push_back(device);
            }
        }
        if (c.naming == AllWithList) {
            args.push_back("--device");
            args.push_back(list);
        }
        args.push_back(Package());
        const Outcome r = Run(args);
        EXPECT_EQ(r.status, 6) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        size_t lines = 0;
        for (const std::string& line : Lines(r.err)) {
            lines += line.find(c.said) != std::string::npos;
        }
        if (c.times != 0) {
            EXPECT_EQ(lines, c.times) << r.err;
        }
        EXPECT_FALSE(fs::exists(m_dir / "good.bin")) << "nothing is written to any device";
    }

    // A flash file another process holds is found when its device is opened, still before
    // anything is written to the other devices.
    const pid_t holder =
        Start({"upgrade", Package(), "--device", "emulator:" + Flash("held.bin")}, "holder");
    ASSERT_TRUE(WaitForText(m_dir / "holder.err", "upgrade:", std::chrono::seconds(30)));
    const Outcome listed = Run({"devices", "--device", "emulator:" + Flash("held.bin")});
    EXPECT_EQ(listed.status, 6);
    EXPECT_NE(listed.out.find("no: "), std::string::npos) << listed.out;
    const Outcome r =
        Run({"upgrade", Package(), "--all", "--device", good + ";emulator:" + Flash("held.bin")});
    kill(holder, SIGTERM);
    EXPECT_TRUE(WaitForText(m_dir / "holder.err", "half-written", std::chrono::seconds(10)));
    kill(holder, SIGTERM);
    Wait(holder, "holder");
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    // That device was opened: its emulator may keep its flash, but no block reached it.
    EXPECT_TRUE(!fs::exists(m_dir / "good.bin") ||
                ReadFile(m_dir / "good.bin") == std::string(FLASH_BYTES, '\xFF'));
}

// Each child of `parent` by the device it upgrades (its --device argument).
std::map<std::string, pid_t> ChildrenByDevice(pid_t parent) {
    std::map<std::string, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        char state;
        int ppid;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) {
            continue;
        }
        const std::string cmdline = ReadFile(entry.path() / "cmdline");
        std::vector<std::string> args;
        for (size_t at = 0; at < cmdline.size(); at = cmdline.find('\0', at) + 1) {
            args.push_back(cmdline.substr(at, cmdline.find('\0', at) - at));
        }
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--device") {
                children[args[i + 1]] = std::stoi(entry.path().filename().string());
            }
        }
    }
    return children;
}

// Whether the process `pid`, no child of this one, has ended (gone, or a zombie that nobody
// reaps), within `limit`.
bool Ends(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 4, ") Z ") == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A device process killed (SIGKILL) before its end is recorded by the supervisor with the blocks
// it had reported sent, its exit status, and no link status or block it cannot know.
TEST_F(CliFleet, ADeviceProcessKilledBeforeItsEndIsRecordedWithWhatItReported) {
    const std::string a = "emulator:" + Flash("a.bin"), b = "emulator:" + Flash("b.bin");
    const std::string record = (m_dir / "record.jsonl").string();
    const pid_t pid =
        Start({"upgrade", Package(), "--device", a, "--device", b, "--record", record});
    ASSERT_TRUE(WaitForText(m_dir / "run.err", "10%", std::chrono::seconds(30)));
    const std::map<std::string, pid_t> children = ChildrenByDevice(pid);
    ASSERT_EQ(children.size(), 2u);
    kill(children.at(a), SIGKILL);
    // The stop comes once the supervisor has seen that end: a stop that it took first would
    // rightly make the killed run a stopped one.
    ASSERT_TRUE(WaitForText(m_dir / "run.err", "status 137", std::chrono::seconds(30)))
        << ReadFile(m_dir / "run.err");
    kill(pid, SIGINT);
    ASSERT_TRUE(WaitForText(m_dir / "run.err", "half-written", std::chrono::seconds(10)));
    kill(pid, SIGINT);
    const Outcome r = Wait(pid);
    EXPECT_EQ(r.status, 5) << r.err;

    std::map<std::string, nlohmann::json> byDevice;
    for (const auto& line : RecordLines(ReadFile(record))) {
        byDevice[line["device"]] = line;
    }
    ASSERT_EQ(byDevice.size(), 2u) << ReadFile(record);
    const nlohmann::json& killed = byDevice[a];
    EXPECT_EQ(killed["outcome"], "failed");
    EXPECT_EQ(killed["exit_status"], 128 + SIGKILL);
    EXPECT_EQ(killed["blocks_sent"], 1) << "block 3766 was reported sent at 1 %";
    EXPECT_TRUE(killed["last_link_status"].is_null()) << killed;
    EXPECT_TRUE(killed["failed_block"].is_null()) << killed;
    EXPECT_NE(killed["reason"].get<std::string>().find("status 137"), std::string::npos);
    EXPECT_NE(RowOf(r.out, a).find(" 1  "), std::string::npos) << "its blocks sent: " << r.out;
    const nlohmann::json& stopped = byDevice[b];
    EXPECT_EQ(stopped["outcome"], "stopped");
    EXPECT_EQ(stopped["exit_status"], 5);
    EXPECT_GE(stopped["blocks_sent"], 1);
    EXPECT_TRUE(stopped["last_link_status"].is_number()) << stopped;
}

// A stop that comes while a block's first attempt waits for its acknowledgement records the link
// status the run had when the stop came (1: the block not yet sent), not what the worker, still
// running, makes of that attempt once the device is let go of (5: a bad echo).
TEST_F(CliFleet, AStoppedRunRecordsTheLinkStatusItHadWhenStopped) {
    // Each attempt of block 3766 waits out its 1 s acknowledgement.
    const std::string device = "emulator+timeout@#1x6:" + Flash("a.bin");
    const std::string record = (m_dir / "record.jsonl").string();
    const pid_t pid =
        Start({"upgrade", Package(), "--all", "--device", device, "--record", record});
    ASSERT_TRUE(WaitForText(m_dir / "run.err", "at once", std::chrono::seconds(30)));
    kill(pid, SIGINT);
    ASSERT_TRUE(WaitForText(m_dir / "run.err", "half-written", std::chrono::seconds(10)));
    kill(pid, SIGINT);
    const Outcome r = Wait(pid);
    EXPECT_EQ(r.status, 5) << r.err;
    const std::vector<nlohmann::json> lines = RecordLines(ReadFile(record));
    ASSERT_EQ(lines.size(), 1u) << ReadFile(record);
    const nlohmann::json& line = lines[0];
    ASSERT_EQ(line["outcome"], "stopped") << line;
    EXPECT_EQ(line["failed_block"], 3766) << line;
    EXPECT_EQ(line["blocks_sent"], 0) << line;
    // The device is let go of once the attempt's wait ends: a run stopped within its first
    // attempt ends about 1 s in.
    if (line["seconds"].get<double>() >= 1.5) {
        GTEST_SKIP() << "a slow machine: the stop came after the first attempt: " << line;
    }
    EXPECT_EQ(line["last_link_status"], 1) << line;
}

// The supervisor killed with SIGKILL: each device process goes on, takes SIGINT or SIGTERM as
// one device's run does (the first warns, a second within 5 s stops), or runs to its end, and
// appends its own line as its run ends.
void CliFleet::PlayKilledSupervisor(const std::vector<int>& signalOfDevice) {
    // Piece by piece: GCC 12 at -O3 sees a false overlap in "d" + a temporary.
    auto flash = [this](size_t i) {
        std::string name = "d";
        name.append(std::to_string(i)).append(".bin");
        return Flash(name);
    };
    std::vector<std::string> devices;
    std::vector<std::string> args = {"upgrade", Package(), "--record",
                                     (m_dir / "record.jsonl").string()};
    for (size_t i = 0; i < signalOfDevice.size(); ++i) {
        devices.push_back("emulator:" + flash(i));
        args.push_back("--device");
        args.push_back(devices.back());
    }
    const pid_t pid = Start(args);
    ASSERT_TRUE(WaitForText(m_dir / "run.err", "10%", std::chrono::seconds(30)));
    const std::map<std::string, pid_t> children = ChildrenByDevice(pid);
    ASSERT_EQ(children.size(), devices.size());
    kill(pid, SIGKILL);
    Wait(pid);
    for (size_t i = 0; i < devices.size(); ++i) {
        if (signalOfDevice[i] != 0) {
            kill(children.at(devices[i]), signalOfDevice[i]);
        }
    }
    // Well inside the 5 s (the processes are already running: no start to race).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (size_t i = 0; i < devices.size(); ++i) {
        if (signalOfDevice[i] != 0) {
            kill(children.at(devices[i]), signalOfDevice[i]);
        }
    }
    for (const auto& [device, child] : children) {
        EXPECT_TRUE(Ends(child, std::chrono::seconds(120))) << device << " ended by itself";
    }

    std::map<std::string, nlohmann::json> byDevice;
    for (const auto& line : RecordLines(ReadFile(m_dir / "record.jsonl"))) {
        byDevice[line["device"]] = line;
    }
    ASSERT_EQ(byDevice.size(), devices.size()) << ReadFile(m_dir / "record.jsonl");
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i]);
        const nlohmann::json& line = byDevice[devices[i]];
        const bool stopped = signalOfDevice[i] != 0;
        EXPECT_EQ(line["outcome"], stopped ? "stopped" : "succeeded");
        EXPECT_EQ(line["exit_status"], stopped ? 5 : 0);
        if (stopped) {
            EXPECT_GE(line["blocks_sent"], 1);
            EXPECT_TRUE(line["last_link_status"].is_number()) << line;
            EXPECT_LT(line["failed_block"], 3766);
            ExpectFlash(flash(i), 2001);
        } else {
            EXPECT_EQ(line["blocks_sent"], 4);
            ExpectFlash(flash(i), 0);
        }
    }
}

TEST_F(CliFleet, DeviceProcessesOfAKilledSupervisorStillStopOnTheirSignals) {
    PlayKilledSupervisor({SIGINT, SIGTERM});
}

TEST_F(CliFleet, RealTimeDeviceProcessesOfAKilledSupervisorRunToTheirEnd) {
    PlayKilledSupervisor({0, SIGTERM});
}

// A record that cannot be written (/dev/full) changes the exit status to 7 once the runs, which
// go on, have ended; a failed run (5) and an unusable device (6) say more and keep theirs. A
// record that ends in a fragment gets its lines after it, each whole.
struct RecordCase {
    const char* name;
    std::vector<std::string> devices; // FILE.bin for emulator:FILE, or a setting (: or @) as is
    const char* record;               // "/dev/full", or a file name in the test's folder
    std::string before;               // the record file's bytes before the run
    int status;
    std::vector<const char*> outcomes; // of the lines after `before`, by device in order
};

void CliFleet::PlayRecordCase(const RecordCase& c) {
    SCOPED_TRACE(c.name);
    const bool full = std::string(c.record) == "/dev/full";
    const fs::path record = full ? fs::path(c.record) : m_dir / c.record;
    if (!full) {
        std::ofstream(record, std::ios::binary | std::ios::trunc) << c.before;
    }
    std::vector<std::string> args = {"upgrade", Package(), "--record", record.string()};
    std::vector<std::string> devices;
    for (const std::string& device : c.devices) {
        devices.push_back(
            device.find_first_of(":@") == std::string::npos ? "emulator:" + Flash(device) : device);
        args.push_back("--device");
        args.push_back(devices.back());
    }
    const Outcome r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (full) {
        EXPECT_NE(r.err.find("cannot append to the record file"), std::string::npos) << r.err;
        return;
    }
    const std::string text = ReadFile(record);
    ASSERT_EQ(text.compare(0, c.before.size(), c.before), 0) << text;
    size_t from = c.before.size();
    if (!c.before.empty() && c.before.back() != '\n') {
        ASSERT_EQ(text[from], '\n') << "the fragment ended: " << text;
        ++from;
    }
    std::map<std::string, nlohmann::json> byDevice;
    for (const auto& line : RecordLines(text.substr(from))) {
        byDevice[line["device"]] = line;
    }
    ASSERT_EQ(byDevice.size(), devices.size()) << text;
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i]);
        const nlohmann::json& line = byDevice[devices[i]];
        EXPECT_EQ(line["outcome"], c.outcomes[i]);
        if (std::string(c.outcomes[i]) == "unusable") {
            EXPECT_EQ(line["exit_status"], 6);
            EXPECT_FALSE(line.value("reason", "").empty()) << line;
        }
    }
}

TEST_F(CliFleet, ARecordThatCannotBeWrittenLetsAFailedRunsStatusWin) {
    fs::create_directory(m_dir / "folder.bin");
    const std::string failing = "emulator+shortframe@3766x6:" + Flash("f.bin");
    const std::string failing2 = "emulator+shortframe@3766x6:" + Flash("g.bin");
    const std::string fragment = R"({"started":"2026-12-20T18:26:56.000Z","ended":"2026-1)";
    const RecordCase cases[] = {
        {"one device fails", {failing}, "/dev/full", "", 5, {}},
        {"one device cannot be used", {"folder.bin"}, "/dev/full", "", 6, {}},
        {"several fail", {failing, failing2}, "/dev/full", "", 5, {}},
        {"one of several cannot be used", {"a.bin", "folder.bin"}, "/dev/full", "", 6, {}},
        {"one device cannot be used: its line", {"folder.bin"}, "r1.jsonl", "", 6, {"unusable"}},
        {"one device not found: its line", {"usb@9-9"}, "r5.jsonl", "", 6, {"unusable"}},
        {"one of several cannot be used: a line each",
         {"a.bin", "folder.bin"},
         "r2.jsonl",
         "",
         6,
         {"unusable", "unusable"}},
        {"after a fragment", {failing}, "r3.jsonl", fragment, 5, {"failed"}},
        {"several after a fragment",
         {failing, failing2},
         "r4.jsonl",
         "{}\n" + fragment,
         5,
         {"failed", "failed"}},
    };
    for (const RecordCase& c : cases) {
        PlayRecordCase(c);
    }
}

TEST_F(CliFleet, RealTimeARecordThatCannotBeWrittenExits7AfterTheRuns) {
    const RecordCase cases[] = {
        {"one device", {"a.bin"}, "/dev/full", "", 7, {}},
        {"several", {"b.bin", "c.bin"}, "/dev/full", "", 7, {}},
    };
    for (const RecordCase& c : cases) {
        PlayRecordCase(c);
        for (const std::string& device : c.devices) {
            ExpectFlash(Flash(device), 0);
        }
    }
}

// A folder or a FIFO that nobody reads is refused at once, before the package is read (here a
// package that does not exist would exit 2), with exit 7 and one line; a FIFO with a reader and
// a character device take the lines.
TEST_F(CliFleet, ARecordThatCanHoldNoLineIsRefusedAtOnce) {
    fs::create_directory(m_dir / "folder");
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0644), 0);
    const std::string a = "emulator:" + Flash("a.bin"), b = "emulator:" + Flash("b.bin");
    const std::string missing = (m_dir / "missing.hex").string();
    for (const fs::path& record : {m_dir / "folder", m_dir / "fifo"}) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"upgrade", missing, "--device", a},
                 {"upgrade", missing, "--device", a, "--device", b},
                 {"upgrade", missing, "--all", "--device", a},
                 {"station", missing},
             }) {
            SCOPED_TRACE(record.string() + " " + args[0] + " " + args.back());
            std::vector<std::string> withRecord = args;
            withRecord.push_back("--record");
            withRecord.push_back(record.string());
            const Outcome r = Run(withRecord);
            EXPECT_EQ(r.status, 7) << r.err;
            EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.find("record file"), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(m_dir / "a.bin")) << "no device was opened";

    // A FIFO with a reader, and the supervisor's standard error: every device's line comes.
    const std::string f = "emulator+shortframe@3766x6:" + Flash("f.bin");
    const std::string g = "emulator+shortframe@3766x6:" + Flash("g.bin");
    const int reader = ::open((m_dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Outcome fifo = Run({"upgrade", Package(), "--device", f, "--device", g, "--record",
                              (m_dir / "fifo").string()});
    EXPECT_EQ(fifo.status, 5) << fifo.err;
    std::string lines;
    char chunk[4096];
    for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) {
        lines.append(chunk, static_cast<size_t>(got));
    }
    ::close(reader);
    EXPECT_EQ(RecordLines(lines).size(), 2u) << lines;

    const Outcome err =
        Run({"upgrade", Package(), "--device", f, "--device", g, "--record", "/dev/stderr"});
    EXPECT_EQ(err.status, 5) << err.err;
    size_t json = 0;
    for (const std::string& line : Lines(err.err)) {
        json += line.rfind("{\"started\"", 0) == 0 &&
                nlohmann::json::parse(line)["outcome"] == "failed";
    }
    EXPECT_EQ(json, 2u) << err.err;
}

TEST_F(CliFleet, DevicesPrintsEachDevicesOwnSetting) {
    const std::string a = "emulator:" + Flash("a.bin");
    const std::string b = "emulator+noack@#3:" + Flash("b b.bin");
    const Outcome table = Run({"devices", "--device", a + ";" + b});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(RowOf(table.out, a).find("yes"), RowOf(table.out, a).size() - 3) << table.out;
    EXPECT_NE(RowOf(table.out, b).find("yes"), std::string::npos) << table.out;

    const Outcome json = Run({"devices", "--json", "--device", a + ";" + b});
    EXPECT_EQ(json.status, 0) << json.err;
    const nlohmann::json list = nlohmann::json::parse(json.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["device"], a);
    EXPECT_EQ(list[1]["device"], b);
    EXPECT_EQ(list[1]["kind"], "emulator");
    EXPECT_EQ(list[1]["openable"], true);

    // A failed write to standard output is no listing.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Streams toFull;
    toFull.out = full;
    const pid_t pid = Start({"devices", "--device", a}, "full", toFull);
    ASSERT_GT(pid, 0);
    ::close(full);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(Lines(ReadFile(m_dir / "full.err")).size(), 1u) << ReadFile(m_dir / "full.err");
}

} // namespace
