// The digest of the frames an upgrade sends, against what a device received: a whole run of the
// upgrade worker against the scripted device, whose record of pipe 3 is hashed independently.
// The run's pauses on a virtual clock check the upgrade time that info reports.
#include "ScriptedDevice.h"
#include "digest/UpgradeDigests.h"
#include "kernel32/Kernel32.h"
#include "kernel32/SleepClock.h"
#include "link/UpgradePace.h"
#include "link/UpgradeWorker.h"
#include "package/FlashImage.h"
#include "package/PackageReader.h"
#include "user32/QueuedMessageTarget.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// The worker needs a window for its messages; this one answers each with 0 and acts on none, so
// the run has no dialog behind it.
class QuietWindow : public QueuedMessageTarget {
public:
    LRESULT WindowProc(UINT, WPARAM, LPARAM) override { return 0; }
};

// Takes the record's hex digits without colon and checksum, and adds the checksum that brings the
// sum of all its bytes to 0 modulo 256. For "0200000400EB" the bytes add up to 241, so "0F" is
// appended.
std::string Rec(const std::string& body) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
        sum += HexPairToByte(body[i], body[i + 1]);
    }
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    // The outer remainder turns 256 into 0 when the sum is a multiple of 256; otherwise the first
    // digit's index would be 16, past the last digit.
    const unsigned checksum = (256 - sum % 256) % 256;
    return ":" + body + DIGITS[checksum >> 4] + DIGITS[checksum & 15] + "\n";
}

PackageLoadReport Load(const std::string& text) {
    // The process number keeps test processes that run at the same time from overwriting each
    // other's file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("keelflash-digest-" + std::to_string(::getpid()) + ".hex");
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the reader opens it.
    std::ofstream(path, std::ios::binary) << text;
    std::FILE* quiet = std::tmpfile();
    PackageLoadReport report = LoadUpgradePackageFrom(path.c_str(), quiet);
    std::fclose(quiet);
    std::filesystem::remove(path);
    return report;
}

TEST(UpgradeFramesDigest, IsTheDigestOfWhatTheDeviceReceivedOnPipe3) {
    AllocateFlashImage();
    ASSERT_NE(g_flashImage, nullptr);
    const std::string END = ":00000001FF\n";
    // In the second case, the two bytes at 0xFFFF straddle blocks 15 and 16. The upper address
    // 0x00EB then puts offset 0x6000 at 0xEB6000, which is block 3766, the last one sent, and
    // offset 0x7000 in block 3767, which is not sent.
    const struct {
        const char* name;
        std::string package;
        unsigned blocks;
    } cases[] = {
        {"nothing to send", END, 0},
        {"blocks 0, 15, 16 and 3766, and data that is never sent",
         Rec("10000000000102030405060708090A0B0C0D0E0F") + Rec("02FFFF00ABCD") +
             Rec("0200000400EB") + Rec("04600000DEADBEEF") + Rec("04700000CAFEF00D") + END,
         4},
        {"a block written with 0xFF only is blank", Rec("04100000FFFFFFFF") + END, 0},
        {"lower-case data and a folded address",
         Rec("020000040812") + Rec("04123400abcdef01") + END, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PackageLoadReport report = Load(c.package);
        ASSERT_EQ(report.result, PackageLoadResult::Whole);

        scripted_device::Reset();
        VirtualSleepClock clock;
        {
            // The clock is installed only for the run, but is declared outside this block so that
            // its elapsed time can be read afterwards.
            ScopedSleepClock installed(clock);
            QuietWindow window;
            UpgradeWorker(static_cast<HWND>(&window));
        }
        ASSERT_EQ(g_upgradeResult, UPGRADE_SUCCEEDED_TEXT);
        keelflash::Sha256 received;
        for (const scripted_device::Exchange& exchange : scripted_device::Exchanges()) {
            received.Update(exchange.frame.data(), exchange.frame.size());
        }
        const keelflash::Sha256::Digest expected = received.Finish();

        unsigned sent = 0;
        EXPECT_EQ(keelflash::UpgradeFramesSha256(&report.writtenBlocks, &sent), expected);
        EXPECT_EQ(sent, c.blocks);
        EXPECT_EQ(keelflash::UpgradeFramesSha256(), expected); // every block decoded
        // The closing frame adds one exchange, so a package with nothing to send still makes one.
        EXPECT_EQ(scripted_device::Exchanges().size(), c.blocks + 1);
        EXPECT_EQ(clock.ElapsedMs(), UpgradePauseMs(sent));
    }
}

} // namespace
