// The emulator's flash file: loading, atomic writing, and when the emulator writes it.
#include "FlashFile.h"
#include "EmulatorBackend.h"
#include "EmulatorSettings.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace orvusb {
namespace {

using test::TempDir;

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    }
    return bytes;
}

TEST(FlashFile, RoundTrip) {
    TempDir dir;
    const FlashFile file(dir.File("flash.bin"));
    const auto written = Pattern(kFlashSize);
    ASSERT_EQ(file.Save(written), std::nullopt);
    std::vector<std::uint8_t> read(kFlashSize, 0xFF);
    ASSERT_EQ(file.Load(read), std::nullopt);
    EXPECT_EQ(read, written);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(FlashFile, MissingFileLeavesTheFlashErased) {
    TempDir dir;
    std::vector<std::uint8_t> flash(kFlashSize, 0xFF);
    EXPECT_EQ(FlashFile(dir.File("absent.bin")).Load(flash), std::nullopt);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(FlashFile, RefusesFilesThatAreNotAFlash) {
    TempDir dir;
    WriteAll(dir.File("short.bin"), std::vector<std::uint8_t>(kFlashSize - 1, 0x00));
    WriteAll(dir.File("long.bin"), std::vector<std::uint8_t>(kFlashSize + 1, 0x00));
    std::filesystem::create_directory(dir.File("folder"));
    for (const char* name : {"short.bin", "long.bin", "folder"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> flash(kFlashSize, 0xFF);
        const auto error = FlashFile(dir.File(name)).Load(flash);
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(dir.File(name)), std::string::npos) << *error;
        EXPECT_TRUE(
            std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
}

TEST(FlashFile, SaveReplacesTheFileByRenameNotInPlace) {
    TempDir dir;
    const std::string path = dir.File("flash.bin");
    const std::vector<std::uint8_t> old(kFlashSize, 0x11);
    WriteAll(path, old);
    // A second name for the old file's contents: writing in place would change it too.
    std::filesystem::create_hard_link(path, dir.File("old-link.bin"));
    const auto fresh = Pattern(kFlashSize);
    ASSERT_EQ(FlashFile(path).Save(fresh), std::nullopt);
    EXPECT_EQ(ReadAll(path), fresh);
    EXPECT_EQ(ReadAll(dir.File("old-link.bin")), old);
}

TEST(FlashFile, SaveIntoMissingFolderFailsWithThePath) {
    TempDir dir;
    const std::string path = dir.File("no-such-folder/flash.bin");
    const auto error = FlashFile(path).Save(std::vector<std::uint8_t>(kFlashSize, 0xFF));
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("no-such-folder"), std::string::npos) << *error;
    EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
}

TEST(EmulatorFlashFile, WrittenAfterACompletedUpgradeAndAtTheEnd) {
    TempDir dir;
    const std::string path = dir.File("flash.bin");
    test::FakeClock clock;
    auto backend = StartEmulator({path, std::nullopt}, clock);
    ASSERT_EQ(backend->Prepare().status, ORVUSB_EXT_OK);

    const auto block = test::BlockFrame(2, 0x30);
    ASSERT_EQ(test::Exchange(*backend, block).failedStep, 0);
    EXPECT_FALSE(std::filesystem::exists(path)); // a block alone completes nothing
    ASSERT_EQ(test::Exchange(*backend, test::FinishFrame(0x01)).failedStep, 0);
    EXPECT_FALSE(std::filesystem::exists(path)); // nor a finishing frame the device ignores
    auto badSum = test::FinishFrame();
    badSum.back() = 0x00;
    ASSERT_EQ(test::Exchange(*backend, badSum).failedStep, 0);
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_EQ(test::Exchange(*backend, test::FinishFrame()).failedStep, 0);
    auto saved = ReadAll(path);
    ASSERT_EQ(saved.size(), kFlashSize);
    EXPECT_TRUE(std::equal(block.begin() + 3, block.end() - 1, saved.begin() + 2 * kBlockSize));
    EXPECT_EQ(saved[3 * kBlockSize], 0xFF);

    // Stored after the last finish, kept when the emulator ends.
    const auto later = test::BlockFrame(3, 0x50);
    ASSERT_EQ(test::Exchange(*backend, later).failedStep, 0);
    backend.reset();
    saved = ReadAll(path);
    EXPECT_TRUE(std::equal(later.begin() + 3, later.end() - 1, saved.begin() + 3 * kBlockSize));

    // A new emulator starts from the file.
    auto again = StartEmulator({path, std::nullopt}, clock);
    const auto& emulator = dynamic_cast<const EmulatorBackend&>(*again);
    EXPECT_EQ(emulator.Device().Model().Flash()[2 * kBlockSize], 0x30);
    EXPECT_EQ(emulator.Device().Model().Flash()[3 * kBlockSize], 0x50);
}

TEST(EmulatorSettings, MalformedSettingsRefuseEveryCall) {
    TempDir dir;
    const std::string wrongSize = dir.File("wrong-size.bin");
    WriteAll(wrongSize, {1, 2, 3});
    const struct {
        EmulatorEnvironment environment;
        const char* mentions;
    } cases[] = {
        {{"", std::nullopt}, "ORVUSB_EMULATOR_FLASH"},
        {{wrongSize, std::nullopt}, "wrong-size.bin"},
        {{std::nullopt, "noack@5"}, "ORVUSB_EMULATOR_FAULTS"},
        {{std::nullopt, "bogus@#1"}, "bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mentions);
        test::FakeClock clock;
        auto backend = StartEmulator(c.environment, clock);
        const Readiness readiness = backend->Prepare();
        EXPECT_EQ(readiness.status, ORVUSB_EXT_BAD_EMULATOR_SETTING);
        EXPECT_NE(readiness.reason.find(c.mentions), std::string::npos) << readiness.reason;
        testing::internal::CaptureStderr();
        EXPECT_EQ(test::Exchange(*backend, test::FinishFrame()).header, 0u);
        EXPECT_EQ(test::Exchange(*backend, test::FinishFrame()).header, 0u);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "OrvUSBDevAdv: " + readiness.reason + "\n"); // one line, once
    }
    // The refused file is left as it was.
    EXPECT_EQ(ReadAll(wrongSize), (std::vector<std::uint8_t>{1, 2, 3}));
}

} // namespace
} // namespace orvusb
