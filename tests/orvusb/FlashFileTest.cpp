// The emulator's flash file: loading, atomic writing, and when the emulator writes it.
#include "orvusb/backends/emulator/FlashFile.h"
#include "FakeClock.h"
#include "TestFrames.h"
#include "orvusb/backends/emulator/EmulatorBackend.h"
#include "orvusb/backends/emulator/EmulatorSettings.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace orvusb {
namespace {

using testsupport::TempDir;

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    const std::string bytes = testsupport::ReadFile(path);
    // Each char is converted to an unsigned byte, so 0xFF comes back as 255 even where char is
    // signed.
    return {bytes.begin(), bytes.end()};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Truncates and writes in place, unlike FlashFile::Save. Binary mode keeps the bytes as they
    // are.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Multiplying by 7 gives 256 different values in a row but repeats every 256 bytes, so the
        // block number is added to tell neighbouring blocks apart. Byte 0 is 0, while byte 4096 is
        // 28672 + 1, which is 1 in eight bits.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    }
    return bytes;
}

// For tests in which opening must succeed. Without a file there is nothing to return, so a refusal
// is reported and then ends the whole test program.
FlashFile Opened(const std::string& path) {
    auto opened = FlashFile::Open(path);
    if (auto* refused = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *refused;
        std::abort();
    }
    return std::get<FlashFile>(std::move(opened));
}

using testsupport::Names;

TEST(FlashFile, RoundTripLeavesTheFileAndItsLockOnly) {
    TempDir dir;
    const auto written = Pattern(FLASH_SIZE);
    {
        const FlashFile file = Opened(dir.File("flash.bin"));
        ASSERT_EQ(file.Save(written), std::nullopt);
        // Filled with 0xFF first, so the comparison below can only hold if Load really filled the
        // buffer.
        std::vector<std::uint8_t> read(FLASH_SIZE, 0xFF);
        ASSERT_EQ(file.Load(read), std::nullopt);
        EXPECT_EQ(read, written);
    }
    // Checked after the file object is gone: no temporary file from the save is left, while the
    // lock file stays behind.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"flash.bin", "flash.bin.lock"}));
}

TEST(FlashFile, MissingFileLeavesTheFlashErased) {
    TempDir dir;
    std::vector<std::uint8_t> flash(FLASH_SIZE, 0xFF);
    // A missing file is no error. The buffer keeps what the caller put in, so the erased state
    // comes from the 0xFF fill above and not from Load.
    EXPECT_EQ(Opened(dir.File("absent.bin")).Load(flash), std::nullopt);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(FlashFile, RefusesFilesThatAreNotAFlash) {
    TempDir dir;
    // One byte too few and one too many: the size must match exactly, and a loader that read just
    // FLASH_SIZE bytes would miss the longer file.
    WriteAll(dir.File("short.bin"), std::vector<std::uint8_t>(FLASH_SIZE - 1, 0x00));
    WriteAll(dir.File("long.bin"), std::vector<std::uint8_t>(FLASH_SIZE + 1, 0x00));
    for (const char* name : {"short.bin", "long.bin"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> flash(FLASH_SIZE, 0xFF);
        const auto error = Opened(dir.File(name)).Load(flash);
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(dir.File(name)), std::string::npos) << *error;
        // A refused file must not leave part of its zeros in the flash.
        EXPECT_TRUE(
            std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
}

TEST(FlashFile, OnlyARegularFileOrNoneIsAccepted) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder"));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.File("fifo"), dir.File("link-to-fifo"));
    // A FIFO nobody writes to would block an open for reading: refused without opening it.
    for (const std::string& path : {dir.File("folder"), dir.File("fifo"), dir.File("link-to-fifo"),
                                    std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        auto opened = FlashFile::Open(path);
        ASSERT_TRUE(std::holds_alternative<std::string>(opened));
        EXPECT_NE(std::get<std::string>(opened).find("not a regular file"), std::string::npos)
            << std::get<std::string>(opened);
    }
    // A missing file may be created later, but a missing folder is already refused on opening.
    const auto missingFolder = FlashFile::Open(dir.File("no-such-folder/flash.bin"));
    ASSERT_TRUE(std::holds_alternative<std::string>(missingFolder));
    EXPECT_NE(std::get<std::string>(missingFolder).find("no-such-folder"), std::string::npos);
}

TEST(FlashFile, SaveReplacesTheFileByRenameNotInPlace) {
    TempDir dir;
    const std::string path = dir.File("flash.bin");
    const std::vector<std::uint8_t> old(FLASH_SIZE, 0x11);
    WriteAll(path, old);
    // Set explicitly because the mode of a new file depends on the umask. 0640 then shows whether
    // Save carries the mode over to the replacement.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // A second name for the old file's contents: writing in place would change it too.
    std::filesystem::create_hard_link(path, dir.File("old-link.bin"));
    const auto fresh = Pattern(FLASH_SIZE);
    // The temporary FlashFile lives until the end of this statement, so its lock covers the save.
    ASSERT_EQ(Opened(path).Save(fresh), std::nullopt);
    EXPECT_EQ(ReadAll(path), fresh);
    // The rename gives the name to a new file, and the second link still leads to the old
    // contents.
    EXPECT_EQ(ReadAll(dir.File("old-link.bin")), old);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky.
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "the replaced file's mode is kept";
}

TEST(FlashFile, SymlinkIsFollowedAndItsFileReplaced) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("store"));
    const std::string target = dir.File("store/flash.bin");
    WriteAll(target, std::vector<std::uint8_t>(FLASH_SIZE, 0x22));
    // The link's target is relative, so it must be resolved from the folder the link is in and not
    // from the working directory.
    std::filesystem::create_symlink("store/flash.bin", dir.File("link.bin"));
    {
        const FlashFile file = Opened(dir.File("link.bin"));
        // The path is the resolved one, so the save renames onto the real file. Renaming onto the
        // link would replace the link itself.
        EXPECT_EQ(file.Path(), dir.File("store/flash.bin"));
        std::vector<std::uint8_t> flash(FLASH_SIZE, 0xFF);
        ASSERT_EQ(file.Load(flash), std::nullopt);
        EXPECT_EQ(flash[0], 0x22);
        ASSERT_EQ(file.Save(Pattern(FLASH_SIZE)), std::nullopt);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.bin")));
    EXPECT_EQ(ReadAll(target), Pattern(FLASH_SIZE));
    // A dangling link names the file to create.
    std::filesystem::create_symlink("store/new.bin", dir.File("dangling.bin"));
    ASSERT_EQ(Opened(dir.File("dangling.bin")).Save(Pattern(FLASH_SIZE)), std::nullopt);
    EXPECT_EQ(ReadAll(dir.File("store/new.bin")), Pattern(FLASH_SIZE));
}

// Both users are in this one process, so the lock has to hold between two opens of the same
// process too. It also has to be tied to the resolved file, as the second name is a link to the
// first.
TEST(FlashFile, SecondUserOfTheSameFileIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    const std::string path = dir.File("flash.bin");
    std::filesystem::create_symlink(path, dir.File("other-name.bin"));
    {
        const FlashFile first = Opened(path);
        // Saving puts a new file under the name. A lock held on the old flash file would go with
        // it and let the second user in.
        ASSERT_EQ(first.Save(Pattern(FLASH_SIZE)), std::nullopt); // the rename keeps the lock
        for (const std::string& name : {path, dir.File("other-name.bin")}) {
            SCOPED_TRACE(name);
            auto second = FlashFile::Open(name);
            ASSERT_TRUE(std::holds_alternative<std::string>(second));
            EXPECT_NE(std::get<std::string>(second).find("in use by another process"),
                      std::string::npos);
            // The message gives the real path even when the file was opened through the link.
            EXPECT_NE(std::get<std::string>(second).find(path), std::string::npos);
        }
    }
    // The lock ends with its owner; the lock file that remains does not block the next user.
    EXPECT_TRUE(std::holds_alternative<FlashFile>(FlashFile::Open(path)));
}

TEST(FlashFile, FailedSaveNamesTheFileAndTheError) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    const FlashFile file = Opened(dir.File("sub/flash.bin"));
    // Removed after opening, so the failure happens in Save and not in Open.
    std::filesystem::remove_all(dir.File("sub"));
    const auto error = file.Save(std::vector<std::uint8_t>(FLASH_SIZE, 0xFF));
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("sub/flash.bin"), std::string::npos) << *error;
    EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
    // The message must stay on one line, because the emulator prints it to stderr as a single
    // line.
    EXPECT_EQ(std::count(error->begin(), error->end(), '\n'), 0);
}

TEST(EmulatorFlashFile, WrittenAfterACompletedUpgradeAndAtTheEnd) {
    TempDir dir;
    const std::string path = dir.File("flash.bin");
    test::FakeClock clock;
    // The first setting is the flash file and the second the fault list, left unset here. The
    // clock is declared first so that it outlives the backend.
    auto backend = StartEmulator({path, std::nullopt}, clock);
    ASSERT_EQ(backend->Prepare().status, ORVUSB_EXT_OK);

    const auto block = test::BlockFrame(2, 0x30);
    ASSERT_EQ(test::Exchange(*backend, block).failedStep, 0);
    EXPECT_FALSE(std::filesystem::exists(path)); // a block alone completes nothing
    // The exchange itself completes, since the device acknowledges and echoes the frame; it just
    // does not count as a finish. The same holds for the wrong sum below.
    ASSERT_EQ(test::Exchange(*backend, test::FinishFrame(0x01)).failedStep, 0);
    EXPECT_FALSE(std::filesystem::exists(path)); // nor a finishing frame the device ignores
    auto badSum = test::FinishFrame();
    badSum.back() = 0x00;
    ASSERT_EQ(test::Exchange(*backend, badSum).failedStep, 0);
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_EQ(test::Exchange(*backend, test::FinishFrame()).failedStep, 0);
    auto saved = ReadAll(path);
    ASSERT_EQ(saved.size(), FLASH_SIZE);
    // The frame's three leading bytes and its closing sum are not part of the data. Block 2 starts
    // at 2 * BLOCK_SIZE in the file.
    EXPECT_TRUE(std::equal(block.begin() + 3, block.end() - 1, saved.begin() + 2 * BLOCK_SIZE));
    // The next block was never sent and is still erased, but it is in the file: the whole flash is
    // written and not only changed blocks.
    EXPECT_EQ(saved[3 * BLOCK_SIZE], 0xFF);

    // Stored after the last finish, kept when the emulator ends.
    const auto later = test::BlockFrame(3, 0x50);
    ASSERT_EQ(test::Exchange(*backend, later).failedStep, 0);
    // Destroying the backend does the last save and gives up the lock, which has to happen before
    // the file is opened again below.
    backend.reset();
    saved = ReadAll(path);
    EXPECT_TRUE(std::equal(later.begin() + 3, later.end() - 1, saved.begin() + 3 * BLOCK_SIZE));

    // A new emulator starts from the file.
    auto again = StartEmulator({path, std::nullopt}, clock);
    // A cast to a reference throws std::bad_cast if StartEmulator returned some other backend,
    // which ends the test instead of reading a wrong object.
    const auto& emulator = dynamic_cast<const EmulatorBackend&>(*again);
    EXPECT_EQ(emulator.Device().Model().Flash()[2 * BLOCK_SIZE], 0x30);
    EXPECT_EQ(emulator.Device().Model().Flash()[3 * BLOCK_SIZE], 0x50);
}

// Only a stored block changes the flash, so only then is it written: once after the finish and
// not again at the end, where a save that changes nothing could only fail a run whose flash was
// kept. A save that failed is tried again until the flash is kept. The folder moved away stands
// for a disk on which no second 16 MiB fit: any save attempted then fails.
TEST(EmulatorFlashFile, SavedOnlyWhenABlockChangedItAndRetriedUntilKept) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    const std::string path = dir.File("sub/flash.bin");
    test::FakeClock clock;
    // Declared before the backend, because the backend may still report a failed save while it is
    // being destroyed.
    SaveFailureRecord failures;
    auto backend = StartEmulator({path, std::nullopt}, clock, &failures);
    ASSERT_EQ(backend->Prepare().status, ORVUSB_EXT_OK);
    ASSERT_EQ(test::Exchange(*backend, test::FinishFrame()).failedStep, 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing stored, nothing written";

    const auto block = test::BlockFrame(2, 0x30);
    ASSERT_EQ(test::Exchange(*backend, block).failedStep, 0);
    ASSERT_EQ(test::Exchange(*backend, test::FinishFrame()).failedStep, 0);
    ASSERT_TRUE(std::filesystem::exists(path));
    // The flash is already kept at this point. Both the second finish and the end would now fail
    // if they tried to save, so silence on stderr shows that neither did.
    std::filesystem::rename(dir.File("sub"), dir.File("moved"));
    testing::internal::CaptureStderr();
    ASSERT_EQ(test::Exchange(*backend, test::FinishFrame()).failedStep, 0); // a second finish
    backend.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no save was tried";
    // The message is read only if the expectation fails, which is when there is one.
    EXPECT_FALSE(failures.Last()) << *failures.Last();
    const auto saved = ReadAll(dir.File("moved/flash.bin"));
    ASSERT_EQ(saved.size(), FLASH_SIZE);
    EXPECT_TRUE(std::equal(block.begin() + 3, block.end() - 1, saved.begin() + 2 * BLOCK_SIZE));

    // The save after the finish fails; the one at the end, where the folder is back, keeps it.
    std::filesystem::rename(dir.File("moved"), dir.File("sub"));
    backend = StartEmulator({path, std::nullopt}, clock, &failures);
    ASSERT_EQ(backend->Prepare().status, ORVUSB_EXT_OK);
    const auto later = test::BlockFrame(3, 0x50);
    // This block changes the flash in memory, so the finish after the folder is moved has
    // something to save.
    ASSERT_EQ(test::Exchange(*backend, later).failedStep, 0);
    std::filesystem::rename(dir.File("sub"), dir.File("moved"));
    testing::internal::CaptureStderr();
    // The exchange succeeds although the save fails: the host sees no fault, and the failure shows
    // only on stderr and in the record.
    ASSERT_EQ(test::Exchange(*backend, test::FinishFrame()).failedStep, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failures.Last());
    EXPECT_EQ(said, "OrvUSBDevAdv: " + *failures.Last() + "\n");
    // The block still counts as not saved, so the end of the emulator tries once more, and a
    // successful save clears the recorded failure.
    std::filesystem::rename(dir.File("moved"), dir.File("sub"));
    backend.reset();
    EXPECT_FALSE(failures.Last()) << "kept at the end after all";
    EXPECT_EQ(ReadAll(path)[3 * BLOCK_SIZE], 0x50);
}

TEST(EmulatorSettings, MalformedSettingsRefuseEveryCall) {
    TempDir dir;
    const std::string wrongSize = dir.File("wrong-size.bin");
    // Three bytes are no flash, so this setting is refused for its size.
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
        // StartEmulator still returns a backend when a setting is wrong. Prepare gives the status
        // and reason, and every exchange then fails at the header.
        auto backend = StartEmulator(c.environment, clock);
        const Readiness readiness = backend->Prepare();
        EXPECT_EQ(readiness.status, ORVUSB_EXT_BAD_EMULATOR_SETTING);
        EXPECT_NE(readiness.reason.find(c.mentions), std::string::npos) << readiness.reason;
        // Capturing starts after Prepare, so the one expected line has to come from the exchanges.
        // Two are made to show that the second does not repeat it.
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
