// keelflash-cli upgrade and devices as processes, on the emulator: packages written here, the
// emulated flash read back from its file, exit statuses from the command line's table. Tests
// named RealTime* run a whole upgrade with real pauses (about 38 s) and carry the realtime label.
#include "support/CliProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testsupport;

using CliUpgrade = CliProcess;

// Scattered data: whole blocks, a block's last byte, a short run across a 64 KiB boundary, and
// data in blocks 3767 and 4095 that an upgrade never sends.
std::map<uint32_t, uint8_t> ScatteredBytes() {
    std::map<uint32_t, uint8_t> bytes;
    auto put = [&](uint32_t from, uint32_t count) {
        for (uint32_t a = from; a < from + count; ++a) {
            bytes[a] = static_cast<uint8_t>(a * 7 + (a >> 12));
        }
    };
    put(0, BLOCK);
    put(2 * BLOCK - 1, 1);
    put(0x10000 - 20, 40);
    put(1500 * BLOCK + 100, 300);
    put(3766 * BLOCK, BLOCK);
    put(3767 * BLOCK, 64);
    put(4095 * BLOCK + 4000, 96);
    return bytes;
}

TEST_F(CliUpgrade, RealTimeScatteredPackageEndsUpInTheEmulatedFlash) {
    const auto bytes = ScatteredBytes();
    WritePackage(m_dir / "package.hex", bytes);
    const Outcome r =
        Run({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"}, Emulator());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), SUCCEEDED);
    EXPECT_NE(r.err.find("upgrade: 100%"), std::string::npos) << r.err;

    const std::string flash = Flash();
    ASSERT_EQ(flash.size(), FLASH_BYTES);
    for (size_t a = 0; a < FLASH_BYTES; ++a) {
        auto it = bytes.find(static_cast<uint32_t>(a));
        const uint8_t expected = it != bytes.end() && a < 3767 * BLOCK ? it->second : 0xFF;
        ASSERT_EQ(static_cast<uint8_t>(flash[a]), expected) << "address " << a;
    }
}

TEST_F(CliUpgrade, RealTimeBlockFailingSixTimesEndsTheRunThere) {
    const auto bytes = ScatteredBytes();
    WritePackage(m_dir / "package.hex", bytes);
    const Outcome r = Run({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"},
                          Emulator("shortframe@1500x6"));
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(LastLine(r.out), FAILED);
    EXPECT_NE(r.err.find("after 2266 of 3767 blocks"), std::string::npos) << r.err;

    const std::string flash = Flash();
    ASSERT_EQ(flash.size(), FLASH_BYTES);
    EXPECT_EQ(static_cast<uint8_t>(flash[3766 * BLOCK + 5]), bytes.at(3766 * BLOCK + 5));
    EXPECT_EQ(flash.substr(0, 1501 * BLOCK), std::string(1501 * BLOCK, '\xFF'));
}

TEST_F(CliUpgrade, FailureAtTheFirstBlockSendsNothingElse) {
    WritePackage(m_dir / "package.hex", {{3766 * BLOCK, 0x12}, {0, 0x34}});
    const Outcome r = Run({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"},
                          Emulator("shortframe@3766x6"));
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(LastLine(r.out), FAILED);
    EXPECT_FALSE(fs::exists(FlashPath())) << "no block stored, so the flash is not written";
}

TEST_F(CliUpgrade, RefusesBeforeTheRunWhenPackageOrDeviceCannotBeUsed) {
    WritePackage(m_dir / "package.hex", {{0, 0x34}});
    std::ofstream(m_dir / "damaged.hex") << ":10000000\r\n";
    const std::string package = (m_dir / "package.hex").string();
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        const char* said; // on standard error
    };
    const Case cases[] = {
        {{"upgrade", (m_dir / "missing.hex").string(), "--device", "emulator"},
         {},
         2,
         "cannot open"},
        {{"upgrade", (m_dir / "damaged.hex").string(), "--device", "emulator"}, {}, 3, "damaged"},
        {{"upgrade", package, "--device", "usb:xyz"}, {}, 6, "cannot use the device"},
        {{"upgrade", package}, {{"ORVUSB_DEVICE", "usb:xyz"}}, 6, "cannot use the device"},
        {{"upgrade", package, "--device", "emulator"},
         {{"ORVUSB_EMULATOR_FAULTS", "nosuchfault@1"}},
         6,
         "cannot use the device"},
        {{"devices", "--device", "usb:xyz"}, {}, 6, "keelflash-cli: "},
        {{"upgrade", "--no-such-option"}, {}, 1, "keelflash-cli: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome r = Run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(FlashPath()));
    }
}

// A writer that holds the package's FIFO open after the end record (a serial line, a FIFO fed by
// a script) does not hold the upgrade up: one device and several alike. The first block fails at
// once, so each run ends quickly; a load that waited for the writer would meet the watchdog.
TEST_F(CliUpgrade, AStreamIsReadNoFurtherThanItsEndRecord) {
    WritePackage(m_dir / "package.hex", {{3766 * BLOCK, 0x12}, {0, 0x34}});
    const std::string text = ReadFile(m_dir / "package.hex");
    const fs::path fifo = m_dir / "package.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string a = (m_dir / "a.bin").string(), b = (m_dir / "b.bin").string();
    const std::vector<std::string> devices[] = {
        {"--device", "emulator"},
        {"--device", "emulator+shortframe@3766x6:" + a, "--device",
         "emulator+shortframe@3766x6:" + b},
    };
    for (const auto& device : devices) {
        SCOPED_TRACE(device.back());
        const fs::path record = m_dir / "record.jsonl";
        fs::remove(record);
        // Read and write: the test holds a writer without waiting for a reader.
        const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        std::vector<std::string> args = {"upgrade", fifo.string(), "--record", record.string()};
        args.insert(args.end(), device.begin(), device.end());
        const Outcome r =
            Wait(Start(args, Emulator("shortframe@3766x6")), std::chrono::seconds(60));
        close(writer);
        EXPECT_EQ(r.status, 5) << r.err;
        // The digest says what it covers: the bytes read, not a whole file.
        const std::string lines = ReadFile(record);
        EXPECT_NE(lines.find("\"package_sha256_of\":\"bytes_read\""), std::string::npos) << lines;
        EXPECT_NE(lines.find("\"package_bytes_read\":" + std::to_string(text.size())),
                  std::string::npos)
            << lines;
    }
    // A regular file is read whole, and its record says so.
    const fs::path record = m_dir / "record.jsonl";
    fs::remove(record);
    const Outcome r = Run({"upgrade", (m_dir / "package.hex").string(), "--record", record.string(),
                           "--device", "emulator"},
                          Emulator("shortframe@3766x6"));
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(ReadFile(record).find("\"package_sha256_of\":\"whole_file\""), std::string::npos);
}

// One byte in every block an upgrade sends: every block is an exchange, so that a stop mostly
// finds the worker inside one.
std::map<uint32_t, uint8_t> EveryBlock() {
    std::map<uint32_t, uint8_t> bytes;
    for (uint32_t block = 0; block < 3767; ++block) {
        bytes[block * BLOCK + block % BLOCK] = static_cast<uint8_t>(block);
    }
    return bytes;
}

// What a stopped run leaves: exit 5 and the failure text, the flash saved exactly once (no
// stray temporary file beside it) and nothing from the device library after the stop.
void ExpectStopped(const Outcome& r, const fs::path& flashFolder) {
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(LastLine(r.out), FAILED);
    EXPECT_NE(r.err.find("stopped;"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("OrvUSBDevAdv:"), std::string::npos) << r.err;
    EXPECT_EQ(Names(flashFolder), (std::vector<std::string>{"flash.bin", "flash.bin.lock"}));
    EXPECT_EQ(ReadFile(flashFolder / "flash.bin").size(), FLASH_BYTES);
}

// The first signal's warning ("half-written" alone is also in the stop's own line).
const std::string WARNING_TEXT = "press Ctrl-C again within 5 s";

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Waits up to 30 s for `part` to appear `count` times in `file`.
bool WaitForCount(const fs::path& file, const std::string& part, size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CountOf(ReadFile(file), part) < count) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits up to 30 s for a progress line written after the newest stop warning.
bool WaitForProgressAfterLastWarning(const fs::path& file) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::string text = ReadFile(file);
        const size_t warning = text.rfind(WARNING_TEXT);
        if (warning != std::string::npos && text.find("upgrade: ", warning) != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(CliUpgrade, FirstSignalOnlyWarnsAndASecondStops) {
    WritePackage(m_dir / "package.hex", EveryBlock());
    const struct {
        const char* name;
        int first, second;
        bool earlyThread; // a thread started before main, as libusb started by a constructor
        int pauseMs;      // between the second signal's wait and the signal
    } cases[] = {
        {"SIGINT then SIGTERM", SIGINT, SIGTERM, false, 0},
        {"two SIGINT with a thread from before main", SIGINT, SIGINT, true, 7},
        {"two SIGTERM with a thread from before main", SIGTERM, SIGTERM, true, 13},
        {"SIGTERM then SIGINT", SIGTERM, SIGINT, false, 29},
        // Ctrl-\ is taken as SIGTERM: the run is stopped and the flash kept, not dumped.
        {"two SIGQUIT", SIGQUIT, SIGQUIT, false, 0},
        {"SIGINT then SIGQUIT", SIGINT, SIGQUIT, true, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "flash");
        fs::create_directory(m_dir / "flash");
        auto env = Emulator();
        if (c.earlyThread) {
            env["LD_PRELOAD"] = EARLY_THREAD_LIBRARY;
            env["ASAN_OPTIONS"] = "verify_asan_link_order=0"; // preloaded ahead of ASan's runtime
        }
        const pid_t pid =
            Start({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"}, env);
        ASSERT_TRUE(WaitForText(m_dir / "stderr", "upgrade: 1%", std::chrono::seconds(30)));
        // On a starved machine the progress line after the warning can come more than 5 s after
        // the first signal, where a second one rightly only warns again. The test then waits
        // until the window has surely closed and starts over with a new first signal.
        for (size_t warnings = 1;; ++warnings) {
            const auto sent = std::chrono::steady_clock::now();
            kill(pid, c.first);
            ASSERT_TRUE(WaitForCount(m_dir / "stderr", WARNING_TEXT, warnings))
                << ReadFile(m_dir / "stderr");
            const auto seen = std::chrono::steady_clock::now();
            EXPECT_TRUE(WaitForProgressAfterLastWarning(m_dir / "stderr"))
                << "the run goes on after the first signal: " << ReadFile(m_dir / "stderr");
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            if (std::chrono::steady_clock::now() - sent < std::chrono::seconds(3)) {
                break;
            }
            ASSERT_LT(warnings, 4u) << ReadFile(m_dir / "stderr");
            // The program took its time no later than the warning appeared.
            std::this_thread::sleep_until(seen + std::chrono::milliseconds(5500));
        }
        kill(pid, c.second);
        const Outcome r = Wait(pid);
        ExpectStopped(r, m_dir / "flash");
        EXPECT_EQ(r.err.find("upgrade: 50%"), std::string::npos) << "stopped long before the end";
    }
}

// A signal that the parent set to be ignored (nohup's SIGHUP, a script's background job's
// SIGINT) stays ignored, for a command that ends at the first signal and during a run alike.
TEST_F(CliUpgrade, SignalsTheParentIgnoredStayIgnored) {
    WritePackage(m_dir / "package.hex", {{0, 0x34}});
    const std::string package = ReadFile(m_dir / "package.hex");
    const struct {
        const char* name;
        int ignored; // 0: none
        int sent;
        int status; // of `info` on a FIFO fed after the signal; -1: still waits after it
    } cases[] = {
        {"nohup: SIGHUP ignored", SIGHUP, SIGHUP, -1},
        {"background job: SIGINT ignored", SIGINT, SIGINT, -1},
        {"SIGINT ignored, SIGTERM still ends", SIGINT, SIGTERM, 128 + SIGTERM},
        {"nothing ignored: SIGHUP ends", 0, SIGHUP, 128 + SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path fifo = m_dir / "fifo.hex";
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        if (c.ignored != 0) {
            sigaction(c.ignored, &ignore, &old);
        }
        const pid_t pid = Start({"info", fifo.string()}, {});
        if (c.ignored != 0) {
            sigaction(c.ignored, &old, nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // waits for a writer
        kill(pid, c.sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        const bool ended = waitpid(pid, &status, WNOHANG) == pid;
        if (c.status >= 0) {
            ASSERT_TRUE(ended);
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), c.status);
            continue;
        }
        EXPECT_FALSE(ended) << "ended by an ignored signal";
        if (ended) {
            continue;
        }
        std::ofstream(fifo, std::ios::binary) << package;
        const Outcome r = Wait(pid, std::chrono::seconds(20));
        EXPECT_EQ(r.status, 0) << r.err;
    }

    // During a run: an ignored SIGINT neither warns nor counts towards a stop.
    WritePackage(m_dir / "package.hex", EveryBlock());
    fs::create_directory(m_dir / "flash");
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old);
    const pid_t pid =
        Start({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"}, Emulator());
    sigaction(SIGINT, &old, nullptr);
    ASSERT_TRUE(WaitForText(m_dir / "stderr", "upgrade: 1%", std::chrono::seconds(30)));
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGINT);
    ASSERT_TRUE(WaitForText(m_dir / "stderr", "upgrade: 3%", std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(m_dir / "stderr").find("half-written"), std::string::npos);
    kill(pid, SIGTERM);
    ASSERT_TRUE(WaitForText(m_dir / "stderr", "half-written", std::chrono::seconds(10)));
    kill(pid, SIGTERM);
    ExpectStopped(Wait(pid), m_dir / "flash");
}

// Standard output and error in a pipe that nobody reads any more (a terminal held by Ctrl-S, a
// paused pager): the run's next line blocks, and two SIGINTs still end the program, the flash
// kept. Mid-run, the run is stopped; after a run that ended by itself, its outcome line is held
// and the program ends with the run's status.
TEST_F(CliUpgrade, AStalledOutputHoldsNoStop) {
    WritePackage(m_dir / "every.hex", EveryBlock());
    // Block 3766 is stored before 3765 fails, so that the flash changed and is kept at the end.
    WritePackage(m_dir / "two.hex", {{3766 * BLOCK, 0x12}, {3765 * BLOCK, 0x34}});
    const struct {
        const char* name;
        const char* package;
        const char* faults;
        const char* seen; // read from the pipe before it is left full
        int stallMs;      // from then until the signals
    } cases[] = {
        {"mid-run: the next progress line is held", "every.hex", "", "upgrade: 1%", 1000},
        // Six attempts of block 3765 wait out their acknowledgements: the run fails after
        // about 6 s, and its failure line is held.
        {"after the run's own end: its outcome is held", "two.hex", "timeout@#2x6", "writing",
         7500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "flash");
        fs::create_directory(m_dir / "flash");
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const pid_t pid = Start({"upgrade", (m_dir / c.package).string(), "--device", "emulator"},
                                Emulator(c.faults), {-1, ends[1], ends[1], -1});
        std::string seen;
        ASSERT_TRUE(ReadPipeUntil(ends[0], c.seen, seen)) << seen;
        const int filler = FillPipe(ends[1]);
        ASSERT_GE(filler, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.stallMs));
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, SIGINT);
        const Outcome r = Wait(pid, std::chrono::seconds(20));
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(Names(m_dir / "flash"),
                  (std::vector<std::string>{"flash.bin", "flash.bin.lock"}));
        EXPECT_EQ(ReadFile(FlashPath()).size(), FLASH_BYTES);
        close(filler);
        close(ends[0]);
        close(ends[1]);
    }
}

// A stop that comes while the run is ending by itself (the block's last attempt waiting out its
// acknowledgement): one outcome, whichever came first, and one record line.
TEST_F(CliUpgrade, AStopDuringTheRunsOwnEndGivesOneOutcome) {
    WritePackage(m_dir / "package.hex", {{3766 * BLOCK, 0x12}});
    // Six attempts of block 3766, each waiting out its 1 s acknowledgement: the run fails after
    // about 6 s; the second signal comes during the last attempt.
    for (const int secondAtMs : {5300, 5600, 5900}) {
        SCOPED_TRACE(secondAtMs);
        fs::remove_all(m_dir / "flash");
        fs::create_directory(m_dir / "flash");
        fs::remove(m_dir / "record.jsonl");
        const pid_t pid = Start({"upgrade", (m_dir / "package.hex").string(), "--device",
                                 "emulator", "--record", (m_dir / "record.jsonl").string()},
                                Emulator("timeout@#1x6"));
        ASSERT_TRUE(WaitForText(m_dir / "stderr", "writing", std::chrono::seconds(30)));
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        kill(pid, SIGINT);
        std::this_thread::sleep_until(started + std::chrono::milliseconds(secondAtMs));
        kill(pid, SIGINT);
        const Outcome r = Wait(pid);
        EXPECT_EQ(r.status, 5) << r.err;
        size_t outcomes = 0;
        for (size_t at = r.out.find(FAILED); at != std::string::npos;
             at = r.out.find(FAILED, at + 1)) {
            ++outcomes;
        }
        EXPECT_EQ(outcomes, 1u) << r.out;
        EXPECT_EQ(r.out.find(SUCCEEDED), std::string::npos) << r.out;
        const bool stopped = r.err.find("stopped;") != std::string::npos;
        const bool failed = r.err.find("the upgrade failed after") != std::string::npos;
        EXPECT_NE(stopped, failed) << "one end: " << r.err;
        const std::string record = ReadFile(m_dir / "record.jsonl");
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
    }
}

TEST_F(CliUpgrade, RealTimeStopDuringTheFinishingAcknowledgementWait) {
    WritePackage(m_dir / "package.hex", {{3766 * BLOCK, 0x12}, {5, 0x34}});
    const pid_t pid = Start({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"},
                            Emulator("timeout@finishx6"));
    ASSERT_TRUE(WaitForText(m_dir / "stderr", "upgrade: 100%", std::chrono::seconds(120)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    const Outcome r = Wait(pid);
    ExpectStopped(r, m_dir / "flash");
    EXPECT_EQ(static_cast<uint8_t>(Flash()[5]), 0x34) << "the blocks stored before the stop";
}

TEST_F(CliUpgrade, RealTimeHangUpLetsTheRunGoOnQuietly) {
    const auto bytes = ScatteredBytes();
    WritePackage(m_dir / "package.hex", bytes);
    const pid_t pid =
        Start({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"}, Emulator());
    ASSERT_TRUE(WaitForText(m_dir / "stderr", "upgrade: 1%", std::chrono::seconds(30)));
    kill(pid, SIGHUP);
    const Outcome r = Wait(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), SUCCEEDED);
    EXPECT_EQ(r.err.find("upgrade: 50%"), std::string::npos) << "quiet after the hang-up";
    EXPECT_EQ(static_cast<uint8_t>(Flash()[3766 * BLOCK + 5]), bytes.at(3766 * BLOCK + 5));
}

// `keelflash-cli upgrade 2>&1 | tee log` and one Ctrl-C to the process group: tee ends, the
// next progress line meets a closed pipe, and the run still goes through.
TEST_F(CliUpgrade, RealTimeOneCtrlCToAPipelineFinishesTheRun) {
    const auto bytes = ScatteredBytes();
    WritePackage(m_dir / "package.hex", bytes);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t cli = Start({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"},
                            Emulator(), {-1, pipeFds[1], pipeFds[1], 0});
    const int log =
        open((m_dir / "tee-out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t tee = Spawn({"/usr/bin/tee", (m_dir / "log").string()}, Environment({}),
                            {pipeFds[0], log, log, cli});
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(log);
    ASSERT_TRUE(WaitForText(m_dir / "log", "upgrade: 1%", std::chrono::seconds(30)));
    kill(-cli, SIGINT);
    int teeStatus = 0;
    waitpid(tee, &teeStatus, 0);
    EXPECT_TRUE(WIFSIGNALED(teeStatus)) << "tee ended by the Ctrl-C";
    const Outcome r = Wait(cli);
    EXPECT_EQ(r.status, 0) << ReadFile(m_dir / "log");
    const std::string flash = Flash();
    ASSERT_EQ(flash.size(), FLASH_BYTES);
    for (const auto& [address, value] : bytes) {
        if (address < 3767 * BLOCK) {
            ASSERT_EQ(static_cast<uint8_t>(flash[address]), value) << "address " << address;
        }
    }
}

TEST_F(CliUpgrade, RealTimeFlashThatCannotBeSavedFailsTheRun) {
    WritePackage(m_dir / "package.hex", {{3766 * BLOCK, 0x12}, {0, 0x34}});
    const pid_t pid =
        Start({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"}, Emulator());
    ASSERT_TRUE(WaitForText(m_dir / "stderr", "upgrade: 1%", std::chrono::seconds(30)));
    fs::remove_all(m_dir / "flash");
    const Outcome r = Wait(pid);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(LastLine(r.out), SUCCEEDED) << "the device's own outcome is kept";
    const std::string line = "OrvUSBDevAdv: cannot save the flash";
    const size_t said = r.err.find(line);
    ASSERT_NE(said, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, said + 1), std::string::npos) << "one line: " << r.err;
    EXPECT_NE(r.err.find(FlashPath().string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST_F(CliUpgrade, FlashFileMustBeARegularFileOrNone) {
    WritePackage(m_dir / "package.hex", {{0, 0x34}});
    const struct {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"symlink to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(FlashPath());
        c.make(FlashPath());
        const Outcome r =
            Wait(Start({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"},
                       Emulator()),
                 std::chrono::seconds(20));
        EXPECT_EQ(r.status, 6) << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(CliUpgrade, SecondProcessOnOneFlashFileIsRefused) {
    WritePackage(m_dir / "package.hex", EveryBlock());
    const std::vector<std::string> args = {"upgrade", (m_dir / "package.hex").string(), "--device",
                                           "emulator"};
    const pid_t first = Start(args, Emulator());
    ASSERT_TRUE(WaitForText(m_dir / "stderr", "upgrade: 1%", std::chrono::seconds(30)));
    const int out = open((m_dir / "second.out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int err = open((m_dir / "second.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const pid_t second = Start(args, Emulator(), {-1, out, err, -1});
    close(out);
    close(err);
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    const std::string said = ReadFile(m_dir / "second.err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << said;
    EXPECT_NE(said.find(FlashPath().string()), std::string::npos) << said;
    EXPECT_NE(said.find("in use by another process"), std::string::npos) << said;
    kill(first, SIGINT);
    ASSERT_TRUE(WaitForText(m_dir / "stderr", "half-written", std::chrono::seconds(10)));
    kill(first, SIGINT);
    ExpectStopped(Wait(first), m_dir / "flash");
}

TEST_F(CliUpgrade, SymlinkedFlashFileIsFollowed) {
    // Block 3766 is stored before the run fails, so the flash changed and is kept at the end.
    WritePackage(m_dir / "package.hex", {{3766 * BLOCK, 0x12}, {3765 * BLOCK, 0x34}});
    fs::create_directory(m_dir / "store");
    fs::create_symlink("../store/flash.bin", FlashPath());
    const Outcome r = Run({"upgrade", (m_dir / "package.hex").string(), "--device", "emulator"},
                          Emulator("shortframe@3765x6"));
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_TRUE(fs::is_symlink(FlashPath())) << "the link is left a link";
    const std::string kept = ReadFile(m_dir / "store" / "flash.bin");
    ASSERT_EQ(kept.size(), FLASH_BYTES);
    EXPECT_EQ(kept[3766 * BLOCK], 0x12);
}

} // namespace
