// The shared library as a program sees it: settings, probe, reset and the emulator's hooks.
#include "orvusb/OrvUSBDevAdvExt.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

class Library : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"ORVUSB_DEVICE", "ORVUSB_EMULATOR_FLASH", "ORVUSB_EMULATOR_FAULTS"}) {
            ::unsetenv(name);
        }
        OrvUSBAdvExt_SetEmulatorSleep(nullptr, nullptr);
        OrvUSBAdvExt_SetDevice(nullptr);
    }
    void TearDown() override { SetUp(); }

    static int Probe(std::string& reason) {
        char text[ORVUSB_EXT_REASON_SIZE];
        const int status = OrvUSBAdvExt_Probe(text, sizeof text);
        reason = text;
        return status;
    }
    // One finishing exchange; returns the four counts.
    static std::vector<unsigned> Finish(unsigned timeout = 1000) {
        unsigned char header[2] = {0x00, 0x03};
        unsigned char ack = 0;
        unsigned char frame[3] = {0x88, 0x00, 0x88};
        unsigned char echo[3] = {};
        return {OrvUSBAdv_WriteData(1, header, 2, 1000), OrvUSBAdv_ReadData(0, &ack, 1, 1000),
                OrvUSBAdv_WriteData(3, frame, 3, timeout), OrvUSBAdv_ReadData(2, echo, 3, timeout)};
    }
};

TEST_F(Library, EmulatorServesThePipesAndShowsWhatItSaw) {
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    std::string reason;
    EXPECT_EQ(Probe(reason), ORVUSB_EXT_OK);
    EXPECT_EQ(reason, "emulator");
    EXPECT_EQ(Finish(), (std::vector<unsigned>{2, 1, 3, 3}));

    OrvUSBAdvExt_EmulatorCounters counters{};
    ASSERT_EQ(OrvUSBAdvExt_GetEmulatorCounters(&counters), 1);
    EXPECT_EQ(counters.headers, 1u);
    EXPECT_EQ(counters.acks, 1u);
    EXPECT_EQ(counters.frames, 1u);
    EXPECT_EQ(counters.finishes, 1u);
    EXPECT_EQ(counters.echoes, 1u);
    EXPECT_EQ(counters.blocksStored, 0u);

    unsigned char flash[4] = {};
    EXPECT_EQ(OrvUSBAdvExt_ReadEmulatorFlash(16u * 1024 * 1024 - 4, flash, 4), 1);
    EXPECT_EQ(flash[3], 0xFF);
    EXPECT_EQ(OrvUSBAdvExt_ReadEmulatorFlash(16u * 1024 * 1024 - 3, flash, 4), 0);
    EXPECT_EQ(OrvUSBAdvExt_ReadEmulatorFlash(0xFFFFFFFFu, flash, 2), 0);
}

TEST_F(Library, EmulatorWaitsGoToTheInstalledClock) {
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    ::setenv("ORVUSB_EMULATOR_FAULTS", "noack@#1,timeout@#2", 1);
    std::vector<unsigned> waits;
    OrvUSBAdvExt_SetEmulatorSleep(
        [](void* context, unsigned milliseconds) {
            static_cast<std::vector<unsigned>*>(context)->push_back(milliseconds);
        },
        &waits);
    EXPECT_EQ(Finish(), (std::vector<unsigned>{2, 0, 0, 0}));
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(Finish(), (std::vector<unsigned>{2, 0, 0, 0}));
    EXPECT_EQ(waits, std::vector<unsigned>{1000});
    OrvUSBAdvExt_EmulatorCounters counters{};
    ASSERT_EQ(OrvUSBAdvExt_GetEmulatorCounters(&counters), 1);
    EXPECT_EQ(counters.faultsApplied, 2u);
    EXPECT_EQ(counters.acks, 0u);
}

TEST_F(Library, MalformedSettingsAreReportedAndEveryCallGivesZero) {
    const struct {
        const char* device;
        const char* faults;
        int status;
    } cases[] = {
        {"usb:b464", nullptr, ORVUSB_EXT_BAD_DEVICE_SETTING},
        {"", nullptr, ORVUSB_EXT_BAD_DEVICE_SETTING},
        {"emulator", "badsum", ORVUSB_EXT_BAD_EMULATOR_SETTING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        SetUp();
        ::setenv("ORVUSB_DEVICE", c.device, 1);
        if (c.faults != nullptr) {
            ::setenv("ORVUSB_EMULATOR_FAULTS", c.faults, 1);
        }
        std::string reason;
        EXPECT_EQ(Probe(reason), c.status);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Finish(), (std::vector<unsigned>{0, 0, 0, 0}));
        EXPECT_EQ(Finish(), (std::vector<unsigned>{0, 0, 0, 0}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "OrvUSBDevAdv: " + reason + "\n");
        OrvUSBAdvExt_EmulatorCounters counters{};
        EXPECT_EQ(OrvUSBAdvExt_GetEmulatorCounters(&counters), 0);
    }
}

TEST_F(Library, SettingsAreReadOnceUntilReset) {
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    std::string reason;
    ASSERT_EQ(Probe(reason), ORVUSB_EXT_OK);
    ::setenv("ORVUSB_DEVICE", "nonsense", 1);
    EXPECT_EQ(Probe(reason), ORVUSB_EXT_OK);
    OrvUSBAdvExt_Reset();
    EXPECT_EQ(Probe(reason), ORVUSB_EXT_BAD_DEVICE_SETTING);
    EXPECT_NE(reason.find("nonsense"), std::string::npos);
}

// A program's own device option reaches the library without touching the environment: the
// setting wins over ORVUSB_DEVICE for the probe and the listing until it is taken back.
TEST_F(Library, DeviceSetByTheProgramWinsOverTheEnvironment) {
    ::setenv("ORVUSB_DEVICE", "nonsense", 1);
    const struct {
        const char* name;
        const char* setting;
        int probe;
        int listed; // OrvUSBAdvExt_ListDevices' answer
    } cases[] = {
        {"an emulator over a malformed variable", "emulator", ORVUSB_EXT_OK, 1},
        {"a malformed setting over the variable", "usb:xyz", ORVUSB_EXT_BAD_DEVICE_SETTING, -1},
        {"taken back: the variable again", nullptr, ORVUSB_EXT_BAD_DEVICE_SETTING, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrvUSBAdvExt_SetDevice(c.setting);
        std::string reason;
        EXPECT_EQ(Probe(reason), c.probe) << reason;
        OrvUSBAdvExt_Reset(); // the listing of a device not held open
        char text[ORVUSB_EXT_REASON_SIZE];
        EXPECT_EQ(OrvUSBAdvExt_ListDevices(nullptr, 0, text, sizeof text), c.listed) << text;
        EXPECT_STREQ(std::getenv("ORVUSB_DEVICE"), "nonsense") << "the environment is untouched";
    }
}

TEST_F(Library, BadArgumentsGetZeroAndCutReasons) {
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    EXPECT_EQ(OrvUSBAdv_WriteData(1, nullptr, 2, 1000), 0u);
    EXPECT_EQ(OrvUSBAdv_ReadData(2, nullptr, 3, 1000), 0u);
    char tiny[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(OrvUSBAdvExt_Probe(tiny, sizeof tiny), ORVUSB_EXT_OK);
    EXPECT_STREQ(tiny, "emu");
    EXPECT_EQ(OrvUSBAdvExt_Probe(nullptr, 0), ORVUSB_EXT_OK);
    EXPECT_EQ(OrvUSBAdvExt_GetEmulatorCounters(nullptr), 0);
}

TEST_F(Library, ListingRefusesAMalformedDeviceSetting) {
    ::setenv("ORVUSB_DEVICE", "usb:xyz", 1);
    char reason[ORVUSB_EXT_REASON_SIZE];
    EXPECT_EQ(OrvUSBAdvExt_ListDevices(nullptr, 0, reason, sizeof reason), -1);
    EXPECT_NE(std::string(reason).find("ORVUSB_DEVICE"), std::string::npos);
}

// Stores a block of 0x5A at block 1; true when all four steps took their whole count.
bool StoreBlockOne() {
    std::vector<unsigned char> frame(4100, 0x5A);
    frame[0] = 0x38;
    frame[1] = 0x00;
    frame[2] = 0x01;
    unsigned sum = 0;
    for (std::size_t i = 0; i < 4099; ++i) {
        sum += frame[i];
    }
    frame[4099] = static_cast<unsigned char>(sum);
    unsigned char header[2] = {0x10, 0x04};
    unsigned char ack = 0;
    std::vector<unsigned char> echo(4100);
    const bool whole = OrvUSBAdv_WriteData(1, header, 2, 1000) == 2 &&
                       OrvUSBAdv_ReadData(0, &ack, 1, 1000) == 1 &&
                       OrvUSBAdv_WriteData(3, frame.data(), 4100, 1000) == 4100 &&
                       OrvUSBAdv_ReadData(2, echo.data(), 4100, 1000) == 4100;
    return whole;
}

// Stores block 1 and ends the process without a finishing frame.
[[noreturn]] void WriteBlockOneAndExit() {
    std::exit(StoreBlockOne() ? 0 : 1);
}

TEST_F(Library, EmulatorKeepsItsFlashWhenTheProcessEnds) {
    testsupport::TempDir dir;
    const std::string path = dir.File("flash.bin");
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    ::setenv("ORVUSB_EMULATOR_FLASH", path.c_str(), 1);
    EXPECT_EXIT(WriteBlockOneAndExit(), testing::ExitedWithCode(0), "");
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_EQ(bytes.size(), 16u * 1024 * 1024);
    EXPECT_EQ(static_cast<unsigned char>(bytes[4095]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[4096]), 0x5A);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8191]), 0x5A);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8192]), 0xFF);
}

} // namespace

namespace {

// A sleep function that holds the emulator's wait until the test lets it go.
struct HeldWait {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    static void Sleep(void* context, unsigned) {
        auto& wait = *static_cast<HeldWait*>(context);
        std::unique_lock lock(wait.mutex);
        wait.entered = true;
        wait.changed.notify_all();
        wait.changed.wait(lock, [&] { return wait.released; });
    }
    void AwaitEntered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

using testsupport::Names;

} // namespace

// A stop from another thread while the worker's acknowledgement read waits: the shutdown waits
// for that call, saves the flash once, and from then on nothing reaches a device or makes one.
TEST_F(Library, ShutdownWaitsForTheCallInProgressAndThenRefusesEverything) {
    testsupport::TempDir dir;
    const std::string path = dir.File("flash.bin");
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    ::setenv("ORVUSB_EMULATOR_FLASH", path.c_str(), 1);
    ::setenv("ORVUSB_EMULATOR_FAULTS", "timeout@#1", 1);
    HeldWait wait;
    OrvUSBAdvExt_SetEmulatorSleep(HeldWait::Sleep, &wait);

    unsigned char header[2] = {0x00, 0x03};
    ASSERT_EQ(OrvUSBAdv_WriteData(1, header, 2, 1000), 2u);
    std::thread worker([] {
        unsigned char ack = 0;
        EXPECT_EQ(OrvUSBAdv_ReadData(0, &ack, 1, 1000), 0u);
    });
    wait.AwaitEntered();
    std::atomic<bool> shutDown{false};
    std::thread stopper([&] {
        OrvUSBAdvExt_Shutdown();
        shutDown = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(shutDown) << "the shutdown must wait for the read in progress";
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing saved while the read runs";
    wait.Release();
    stopper.join();
    worker.join();
    EXPECT_TRUE(shutDown);
    // Nothing was stored, so nothing is written.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"flash.bin.lock"}));

    testing::internal::CaptureStderr();
    std::string reason;
    EXPECT_EQ(Probe(reason), ORVUSB_EXT_SHUT_DOWN);
    EXPECT_EQ(Finish(), (std::vector<unsigned>{0, 0, 0, 0}));
    OrvUSBAdvExt_EmulatorCounters counters{};
    EXPECT_EQ(OrvUSBAdvExt_GetEmulatorCounters(&counters), 0) << "no emulator was made again";
    char text[ORVUSB_EXT_REASON_SIZE];
    EXPECT_EQ(OrvUSBAdvExt_ListDevices(nullptr, 0, text, sizeof text), -1);
    OrvUSBAdvExt_Shutdown(); // again: nothing more
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a stopped library prints nothing";
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written after the shutdown";
    EXPECT_EQ(OrvUSBAdvExt_GetFlashSaveFailure(text, sizeof text), 0);

    OrvUSBAdvExt_Reset();
    EXPECT_EQ(Probe(reason), ORVUSB_EXT_OK) << "Reset lifts the shutdown";
    OrvUSBAdvExt_Reset(); // its save, while the folder is still there
}

TEST_F(Library, FailedFlashSaveIsPrintedOnceAndToldAfterTheShutdown) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    const std::string path = dir.File("sub/flash.bin");
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    ::setenv("ORVUSB_EMULATOR_FLASH", path.c_str(), 1);
    std::string reason;
    ASSERT_EQ(Probe(reason), ORVUSB_EXT_OK);
    ASSERT_TRUE(StoreBlockOne());
    std::filesystem::remove_all(dir.File("sub"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Finish(), (std::vector<unsigned>{2, 1, 3, 3})); // the finish saves, and fails
    OrvUSBAdvExt_Shutdown();                                  // so does the last save
    const std::string said = testing::internal::GetCapturedStderr();
    char text[ORVUSB_EXT_REASON_SIZE];
    ASSERT_EQ(OrvUSBAdvExt_GetFlashSaveFailure(text, sizeof text), 1);
    EXPECT_NE(std::string(text).find(path), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("No such file or directory"), std::string::npos) << text;
    EXPECT_EQ(said, "OrvUSBDevAdv: " + std::string(text) + "\n");
}

TEST_F(Library, FlashFileThatIsNoRegularFileIsRefusedWithoutBlocking) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.File("folder"));
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    for (const std::string& path : {dir.File("fifo"), dir.File("folder"), std::string("/dev/null"),
                                    dir.File("no-such-folder/flash.bin")}) {
        SCOPED_TRACE(path);
        OrvUSBAdvExt_Reset();
        ::setenv("ORVUSB_EMULATOR_FLASH", path.c_str(), 1);
        std::string reason;
        EXPECT_EQ(Probe(reason), ORVUSB_EXT_BAD_EMULATOR_SETTING);
        EXPECT_NE(reason.find(path), std::string::npos) << reason;
    }
}

// Reset ends the old emulator, its save and its flash file's lock, before another call can make
// the next one on the same file: probes beside a thread that stores a block and resets (so that
// each reset saves 16 MiB) never find the file in use.
TEST_F(Library, ResetEndsTheOldEmulatorBeforeAnotherCallMakesOne) {
    testsupport::TempDir dir;
    const std::string path = dir.File("flash.bin");
    ::setenv("ORVUSB_DEVICE", "emulator", 1);
    ::setenv("ORVUSB_EMULATOR_FLASH", path.c_str(), 1);
    std::atomic<bool> done{false};
    std::thread resetter([&] {
        for (int i = 0; i < 30; ++i) {
            StoreBlockOne();
            OrvUSBAdvExt_Reset();
        }
        done = true;
    });
    int refused = 0;
    std::string reason;
    while (!done) {
        std::string why;
        if (Probe(why) != ORVUSB_EXT_OK) {
            ++refused;
            reason = why;
        }
    }
    resetter.join();
    EXPECT_EQ(refused, 0) << reason;
}

namespace {

// The call held in progress when the process exits; released by an exit handler in the case
// where it ends during the library's wait. Never destroyed: a condition variable with a thread
// waiting on it cannot be.
HeldWait& g_heldAtExit = *new HeldWait;

// Stores block 1, starts a thread whose next acknowledgement read waits on the held clock, and
// exits while it waits.
[[noreturn]] void ExitDuringACall(bool releasedAtExit) {
    ::setenv("ORVUSB_EMULATOR_FAULTS", "timeout@#2", 1);
    OrvUSBAdvExt_Reset();
    OrvUSBAdvExt_SetEmulatorSleep(HeldWait::Sleep, &g_heldAtExit);
    if (!StoreBlockOne()) {
        std::_Exit(3);
    }
    std::thread([] {
        unsigned char header[2] = {0x00, 0x03};
        unsigned char ack = 0;
        OrvUSBAdv_WriteData(1, header, 2, 1000);
        OrvUSBAdv_ReadData(0, &ack, 1, 1000);
    }).detach();
    g_heldAtExit.AwaitEntered();
    if (releasedAtExit) {
        std::atexit([] { g_heldAtExit.Release(); }); // runs before the library's own end
    }
    std::exit(0);
}

} // namespace

// exit() while another thread is inside a pipe call: the library waits for that call and then
// saves, or, when it does not return, leaves the emulator alone (nothing destroyed under the
// call, no save beside it) and says the flash was not saved.
TEST_F(Library, ExitDuringACallWaitsForItOrSaysTheFlashWasNotSaved) {
    const struct {
        const char* name;
        bool releasedAtExit;
        const char* said;
        bool saved;
    } cases[] = {
        {"the call returns during the wait", true, "^$", true},
        {"the call never returns", false, "flash was not saved", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.File("flash.bin");
        ::setenv("ORVUSB_DEVICE", "emulator", 1);
        ::setenv("ORVUSB_EMULATOR_FLASH", path.c_str(), 1);
        EXPECT_EXIT(ExitDuringACall(c.releasedAtExit), testing::ExitedWithCode(0), c.said);
        EXPECT_EQ(std::filesystem::exists(path), c.saved);
        if (c.saved) {
            std::ifstream in(path, std::ios::binary);
            in.seekg(4096);
            EXPECT_EQ(in.get(), 0x5A);
        }
    }
}
