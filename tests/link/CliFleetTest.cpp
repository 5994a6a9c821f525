// keelflash-cli with several emulated devices: upgrade --device A --device B and --all, the table,
// the exit status, the record, Ctrl-C, and devices named that cannot be used. Tests named
// RealTime* run whole upgrades with real pauses (about 40 s) and carry the realtime label.
#include "CliProcess.h"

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
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn below, so the programs started here run with the test process's own
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using clitest::BLOCK;
using clitest::FAILED;
using clitest::FillPipe;
using clitest::FLASH_BYTES;
using clitest::Outcome;
using clitest::ReadFile;
using clitest::ReadPipeUntil;
using clitest::SUCCEEDED;
using clitest::WaitForText;

// getline takes off the line ends and adds no empty last entry for a closing newline: "a\nb\n"
// gives two lines, so the size serves as a line count. Blank lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The table's line of one device.
std::string RowOf(const std::string& out, const std::string& device) {
    // rfind with position 0 matches at the start of the line only. The space after the name keeps
    // a device from matching one whose longer name begins the same. With no such row the result is
    // empty, and a find() on it returns npos, so a missing row fails the callers' checks too.
    for (const std::string& line : Lines(out))
        if (line.rfind(device + " ", 0) == 0)
            return line;
    return {};
}

// A package with data in a few blocks: 3766 (sent first), 2000, 1500 and 0.
void WritePackage(const fs::path& path) {
    // Each value is block + offset cut to 8 bits: block 1500 starts at 220 (1500 - 5 * 256) and
    // wraps to 0 at offset 36. At offsets 0, 16, 32 and 48 none of the four blocks holds 0xFF, so
    // a written block differs from an erased one there.
    std::map<uint32_t, uint8_t> bytes;
    for (uint32_t block : {3766u, 2000u, 1500u, 0u})
        for (uint32_t offset = 0; offset < 64; ++offset)
            bytes[block * BLOCK + offset] = static_cast<uint8_t>(block + offset);
    clitest::WritePackage(path, bytes);
}

// The device bytes the package puts at `address`, 0xFF where it has none.
uint8_t ImageByte(size_t address) {
    // Repeats the rule of WritePackage above: the same blocks, the same 64 bytes, the same value.
    // The two must change together, or ExpectFlash compares with the wrong image.
    const size_t block = address / BLOCK, offset = address % BLOCK;
    if ((block == 3766 || block == 2000 || block == 1500 || block == 0) && offset < 64)
        return static_cast<uint8_t>(block + offset);
    return 0xFF;
}

// Gives each test a folder of its own with the package in it. Start and Wait are tied together by
// a run name that the output files carry: programs running at once need different names, and Wait
// must get the name that Start got.
class CliFleet : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    void SetUp() override {
        char pattern[] = "/tmp/keelflash-fleet-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        WritePackage(dir / "package.hex");
    }
    // Runs also when an ASSERT has ended the test body early.
    void TearDown() override { fs::remove_all(dir); }

    // Builds the path and creates nothing, so a test can take the file's existence as a sign that
    // a program made it.
    std::string Flash(const std::string& name) const { return (dir / name).string(); }

    // Starts keelflash-cli with `args`; its output goes to NAME.out and NAME.err.
    pid_t Start(const std::vector<std::string>& args, const std::string& name = "run") {
        // These strings own the bytes that argv points into, so the list must be complete before
        // the first pointer is taken and must live until posix_spawn returns.
        std::vector<std::string> argText = {KEELFLASH_CLI};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC makes a later run under the same name start with empty files, so Wait sees the
        // output of the last run alone.
        posix_spawn_file_actions_addopen(&actions, 1, (dir / (name + ".out")).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / (name + ".err")).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // EXPECT and not ASSERT below, since ASSERT cannot be used in a function that returns a
        // value.
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, KEELFLASH_CLI, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // Blocks with no time limit and reads the files once the program has ended. An end by signal
    // gives 128 plus the signal's number, such as 137 for SIGKILL (9), which cannot be mistaken
    // for the statuses 0, 5, 6 and 7 expected in these tests.
    Outcome Wait(pid_t pid, const std::string& name = "run") {
        Outcome outcome;
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = ReadFile(dir / (name + ".out"));
        outcome.err = ReadFile(dir / (name + ".err"));
        return outcome;
    }
    Outcome Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

    // The flash file equals the image in blocks 3766 down to `lowest`, and is erased below it.
    void ExpectFlash(const std::string& file, size_t lowest) {
        SCOPED_TRACE(file);
        const std::string flash = ReadFile(file);
        // The loop indexes the string up to FLASH_BYTES, so the size is asserted first. A failed
        // ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(flash.size(), FLASH_BYTES);
        for (size_t a = 0; a < FLASH_BYTES; a += 16) {
            // With `lowest` at 1501, blocks 3766 and 2000 must hold their data while 1500 and 0
            // must read 0xFF; with 0 the whole image must be there.
            const uint8_t expected = a / BLOCK >= lowest ? ImageByte(a) : 0xFF;
            ASSERT_EQ(static_cast<uint8_t>(flash[a]), expected) << "address " << a;
        }
    }

    std::string Package() const { return (dir / "package.hex").string(); }

    fs::path dir;
};

// parse throws on a line that is not one whole JSON value, which fails the test, so records of two
// writers mixed within a line do not pass.
std::vector<nlohmann::json> RecordLines(const std::string& text) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : Lines(text))
        records.push_back(nlohmann::json::parse(line));
    return records;
}

TEST_F(CliFleet, RealTimeOneFailingDeviceDoesNotStopTheOthers) {
    const std::string a = Flash("a.bin"), b = Flash("b.bin"), c = Flash("c.bin"),
                      d = Flash("d.bin"), e = Flash("e.bin");
    const std::string record = (dir / "record.jsonl").string();
    // Six faults at block 1500 use up the attempts for it, whereas the five at block 2000 below
    // leave one that succeeds.
    const std::string failing = "emulator+shortframe@1500x6:" + b;
    // Two supervisors at once, sharing one record file: --all over a list, and --device twice.
    const pid_t all = Start({"upgrade", Package(), "--all", "--record", record, "--device",
                             "emulator:" + a + ";" + failing + ";emulator:" + c},
                            "all");
    // Started before the first Wait, so that both run at the same time; the names "all" and
    // "named" keep their output files apart.
    const pid_t named = Start({"upgrade", Package(), "--device", "emulator:" + d, "--device",
                               "emulator+badsum@2000x5:" + e, "--record", record},
                              "named");
    // The order of the two waits does not matter: a program that has ended keeps its status until
    // waitpid collects it.
    const Outcome r = Wait(all, "all");
    const Outcome n = Wait(named, "named");

    // One failed device of three gives the whole run status 5, though the other two finish.
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(RowOf(r.out, "emulator:" + a).find(SUCCEEDED), std::string::npos) << r.out;
    EXPECT_NE(RowOf(r.out, "emulator:" + c).find(SUCCEEDED), std::string::npos) << r.out;
    const std::string failedRow = RowOf(r.out, failing);
    EXPECT_NE(failedRow.find(FAILED), std::string::npos) << r.out;
    EXPECT_NE(failedRow.find("block 1500 failed"), std::string::npos) << r.out;
    ExpectFlash(a, 0);
    ExpectFlash(c, 0);
    // Blocks go out from the highest down, so b holds 3766 and 2000 and is erased below them; 1501
    // puts the failed block 1500 on the erased side.
    ExpectFlash(b, 1501);

    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_NE(RowOf(n.out, "emulator:" + d).find(SUCCEEDED), std::string::npos) << n.out;
    EXPECT_NE(RowOf(n.out, "emulator+badsum@2000x5:" + e).find(SUCCEEDED), std::string::npos)
        << "five failed attempts leave the sixth: " << n.out;
    ExpectFlash(d, 0);
    ExpectFlash(e, 0);

    // Three devices of the first run and two of the second, one line each, with none lost to the
    // other writer.
    const std::vector<nlohmann::json> records = RecordLines(ReadFile(record));
    ASSERT_EQ(records.size(), 5u) << ReadFile(record);
    // Looked up by device, so the order in which the runs wrote their lines does not matter. With
    // five lines and five different devices found, no device can have two.
    std::map<std::string, nlohmann::json> byDevice;
    for (const auto& line : records)
        byDevice[line["device"]] = line;
    for (const std::string& device : {"emulator:" + a, failing, "emulator:" + c, "emulator:" + d,
                                      "emulator+badsum@2000x5:" + e}) {
        SCOPED_TRACE(device);
        // operator[] would add a null entry for an absent device, so its presence is asserted
        // first.
        ASSERT_TRUE(byDevice.count(device));
        const nlohmann::json& line = byDevice[device];
        const bool ok = device != failing;
        EXPECT_EQ(line["outcome"], ok ? "succeeded" : "failed");
        EXPECT_EQ(line["exit_status"], ok ? 0 : 5);
        // Four blocks in full, or just 3766 and 2000 before the failure at 1500.
        EXPECT_EQ(line["blocks_sent"], ok ? 4 : 2);
        EXPECT_EQ(line["package"], Package());
        EXPECT_EQ(line["package_sha256"].get<std::string>().size(), 64u);
        EXPECT_EQ(line["sent_sha256"].get<std::string>().size(), 64u);
        EXPECT_EQ(line["vendor"], "b464");
        EXPECT_EQ(line["product"], "0001");
        // Compared as text, which needs a timestamp form whose text order is also its time order.
        EXPECT_LT(line["started"].get<std::string>(), line["ended"].get<std::string>());
        if (ok) {
            // This covers the device with five bad sums as well: attempts that failed before a
            // success leave no link status in the record.
            EXPECT_TRUE(line["last_link_status"].is_null());
        } else {
            EXPECT_EQ(line["last_link_status"], 5);
            EXPECT_EQ(line["failed_block"], 1500);
        }
    }
    // Two supervisors sending the same package must record the same hash.
    EXPECT_EQ(byDevice["emulator:" + a]["sent_sha256"], byDevice["emulator:" + d]["sent_sha256"]);
}

// The process group of each child of `parent`.
std::vector<pid_t> ChildGroups(pid_t parent) {
    // An entry of /proc without a stat file, or a process that ended meanwhile, gives an empty
    // text from ReadFile, hence no ')', and is skipped.
    std::vector<pid_t> groups;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = ReadFile(entry.path() / "stat");
        // The command name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are read from after the last one. In "71 (a b) S 40 71" they are state S, parent
        // 40 and group 71.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state;
        int ppid, pgrp;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            ppid == parent)
            groups.push_back(pgrp);
    }
    return groups;
}

TEST_F(CliFleet, FirstInterruptWarnsASecondStopsEveryRun) {
    const std::string a = Flash("a.bin"), b = Flash("b.bin");
    const pid_t pid =
        Start({"upgrade", Package(), "--device", "emulator:" + a, "--device", "emulator:" + b});
    // Progress shows that an upgrade is under way, so the signal lands in the middle of the work.
    ASSERT_TRUE(WaitForText(dir / "run.err", "10%", std::chrono::seconds(30)));
    // Its runs are in process groups of their own: the terminal's Ctrl-C reaches only it.
    const std::vector<pid_t> groups = ChildGroups(pid);
    // One child process for each device.
    EXPECT_EQ(groups.size(), 2u);
    for (pid_t group : groups)
        EXPECT_NE(group, getpgid(pid));
    kill(pid, SIGINT);
    // The warning is awaited before the next signal: two SIGINTs pending at once merge into one,
    // and the second would be lost.
    ASSERT_TRUE(WaitForText(dir / "run.err", "half-written", std::chrono::seconds(10)));
    // Well inside the 5 s: the next progress line comes only 5 s after the last one, which on a
    // busy machine can already be past the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int status = 0;
    // With WNOHANG, 0 means the child is still running; nothing is collected, so the later Wait
    // still gets its status.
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
    ASSERT_TRUE(clitest::WaitForText(dir / "run.err", "10%", seconds(30)));
    // 50 ms into a wall-clock second.
    const auto intoSecond = system_clock::now().time_since_epoch() % seconds(1);
    // Sleeps until 50 ms past a full second: at .300 it waits 750 ms, at .020 it waits 1030 % 1000
    // = 30 ms.
    std::this_thread::sleep_for((milliseconds(1050) - duration_cast<milliseconds>(intoSecond)) %
                                seconds(1));
    // Taken before the signal and used with sleep_until, so the wait for the warning counts
    // towards the 5.6 s. A first signal at 10.05 puts the second at 15.65.
    const auto first = steady_clock::now();
    kill(pid, SIGINT);
    ASSERT_TRUE(clitest::WaitForText(dir / "run.err", "half-written", seconds(5)));
    std::this_thread::sleep_until(first + milliseconds(5600));
    kill(pid, SIGINT);
    // Leaves the program time to answer before its text is read, yet keeps the third signal well
    // within 5 s of the second.
    std::this_thread::sleep_for(milliseconds(800));
    const std::string err = ReadFile(dir / "run.err");
    EXPECT_EQ(err.find("stopping every run"), std::string::npos) << err;
    // The inner find gives the first warning; a search from one past it succeeds only if there is
    // another.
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
    // O_CLOEXEC keeps these two descriptors out of the child. The copies that dup2 makes at 1 and
    // 2 do not carry the flag and stay open there.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // Put together here because Start sends the output to files, which do not fill up as an unread
    // pipe does.
    std::vector<std::string> argText = {KEELFLASH_CLI,   "upgrade",  Package(),      "--device",
                                        "emulator:" + a, "--device", "emulator:" + b};
    std::vector<char*> argv;
    for (auto& arg : argText)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, KEELFLASH_CLI, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string seen;
    // The last read from the pipe: from here on its content stays where it is.
    ASSERT_TRUE(ReadPipeUntil(ends[0], "10%", seen)) << seen;
    // Takes up the room left in the pipe, so the supervisor's next write to it blocks.
    const int filler = FillPipe(ends[1]);
    ASSERT_GE(filler, 0);
    // Its next progress line is held (one per tenth of each run).
    std::this_thread::sleep_for(std::chrono::seconds(5));
    kill(pid, SIGINT);
    // The warning cannot be awaited here, as it does not get through the full pipe. The pause
    // gives the first SIGINT time to be handled, so that the second does not merge with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    // At most 200 times 100 ms, about 20 s. The fixture's Wait has no limit and would hang along
    // with the program.
    for (int i = 0; i < 200 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done == 0) {
        // The waitpid after SIGKILL reaps the child, so it is gone before TearDown removes the
        // folder.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the supervisor did not end";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    }
    // Only the size is compared, since the number of blocks sent before the stop is not fixed.
    for (const std::string& file : {a, b})
        EXPECT_EQ(ReadFile(file).size(), FLASH_BYTES) << file;
    // The read end stays open until here: with no reader left, writes to the pipe would fail
    // instead of blocking.
    close(filler);
    close(ends[0]);
    close(ends[1]);
}

TEST_F(CliFleet, ADeviceThatCannotBeUsedStopsAllBeforeAnythingIsWritten) {
    // Usable by itself and first in each case, so the absence of its flash file shows that the bad
    // device was noticed before the good one was touched.
    const std::string good = "emulator:" + Flash("good.bin");
    fs::create_directory(dir / "folder.bin");
    ::mkfifo((dir / "fifo.bin").c_str(), 0644);
    enum Naming { Repeated, AllWithList, AllRepeated };
    // `said` must appear in the error output. The text "usb@9-" is cut short to fit both missing
    // devices, which need a line each, so two; a device named twice is reported once.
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
        if (c.naming != Repeated)
            args.push_back("--all");
        std::string list;
        for (const std::string& device : c.devices) {
            // Joins the names as "first;second"; the result is used for AllWithList alone.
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
        for (const std::string& line : Lines(r.err))
            lines += line.find(c.said) != std::string::npos;
        if (c.times != 0) {
            EXPECT_EQ(lines, c.times) << r.err;
        }
        // The cases share one folder, so a case that created the file would make the later ones
        // fail too.
        EXPECT_FALSE(fs::exists(dir / "good.bin")) << "nothing is written to any device";
    }

    // A flash file another process holds is found when its device is opened, still before
    // anything is written to the other devices.
    const pid_t holder =
        Start({"upgrade", Package(), "--device", "emulator:" + Flash("held.bin")}, "holder");
    // Once the holder reports its upgrade, held.bin is in use for the two commands that follow.
    // Its run name keeps its output apart from that of Run.
    ASSERT_TRUE(WaitForText(dir / "holder.err", "upgrade:", std::chrono::seconds(30)));
    // The listing also ends with 6 when its device cannot be opened, and its table has "no: "
    // where a usable device has "yes".
    const Outcome listed = Run({"devices", "--device", "emulator:" + Flash("held.bin")});
    EXPECT_EQ(listed.status, 6);
    EXPECT_NE(listed.out.find("no: "), std::string::npos) << listed.out;
    const Outcome r =
        Run({"upgrade", Package(), "--all", "--device", good + ";emulator:" + Flash("held.bin")});
    // Two SIGTERMs act as two SIGINTs do: a warning, then the stop. `r` is already collected, so
    // ending the holder cannot change it.
    kill(holder, SIGTERM);
    EXPECT_TRUE(WaitForText(dir / "holder.err", "half-written", std::chrono::seconds(10)));
    kill(holder, SIGTERM);
    // Reaps the holder; its outcome is not checked.
    Wait(holder, "holder");
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    // That device was opened: its emulator may keep its flash, but no block reached it.
    EXPECT_TRUE(!fs::exists(dir / "good.bin") ||
                ReadFile(dir / "good.bin") == std::string(FLASH_BYTES, '\xFF'));
}

TEST_F(CliFleet, DevicesPrintsEachDevicesOwnSetting) {
    const std::string a = "emulator:" + Flash("a.bin");
    // The file name has a space in it. RowOf compares the whole device text, so the space does not
    // cut the name short.
    const std::string b = "emulator+noack@#3:" + Flash("b b.bin");
    const Outcome table = Run({"devices", "--device", a + ";" + b});
    EXPECT_EQ(table.status, 0) << table.err;
    // "yes" must be the last three characters of the row. Without a row, find gives npos while 0 -
    // 3 wraps to npos - 2, so the check still fails.
    EXPECT_EQ(RowOf(table.out, a).find("yes"), RowOf(table.out, a).size() - 3) << table.out;
    EXPECT_NE(RowOf(table.out, b).find("yes"), std::string::npos) << table.out;

    const Outcome json = Run({"devices", "--json", "--device", a + ";" + b});
    EXPECT_EQ(json.status, 0) << json.err;
    const nlohmann::json list = nlohmann::json::parse(json.out);
    ASSERT_EQ(list.size(), 2u);
    // The list keeps the order in which --device names them.
    EXPECT_EQ(list[0]["device"], a);
    EXPECT_EQ(list[1]["device"], b);
    EXPECT_EQ(list[1]["kind"], "emulator");
    EXPECT_EQ(list[1]["openable"], true);

    // A failed write to standard output is no listing.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, full, 1);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "full.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {KEELFLASH_CLI, "devices", "--device", a};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, KEELFLASH_CLI, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(full);
    int status = 0;
    waitpid(pid, &status, 0);
    // 7 tells a listing that could not be written from a device that cannot be used, which gives
    // 6.
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(Lines(ReadFile(dir / "full.err")).size(), 1u) << ReadFile(dir / "full.err");
}

} // namespace
