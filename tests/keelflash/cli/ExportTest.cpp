// keelflash-cli export against objcopy on packages that srec_cat and objcopy write.
#include "package/PackageLoadReport.h"
#include "support/FileText.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using testsupport::Outcome;
using testsupport::Quoted;
using testsupport::ReadFile;
using testsupport::RunIn;
using testsupport::TempDir;

namespace {

// Packages are generated from pseudo-random bytes, turned into Intel HEX by an external tool, then
// passed to the CLI in a temporary directory. The first two tests hand each package to one helper,
// which has the CLI and objcopy build an image and compares the two byte for byte. The last test
// instead expects the CLI to reject its package. An empty tool path makes the tests that need that
// tool skip.
const std::string CLI = KEELFLASH_CLI;
const std::string SREC_CAT = KEELFLASH_SREC_CAT;
const std::string OBJCOPY = KEELFLASH_OBJCOPY;

std::string RandomBytes(std::mt19937& random, size_t count) {
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// Runs export and objcopy on the same package and compares their images.
void ExpectSameImage(const TempDir& dir, const std::string& package) {
    // An ASSERT here leaves only this helper, so after a mismatch the caller's loop still goes on
    // to its next round.
    const Outcome ours =
        RunIn(dir.Path(), Quoted(CLI) + " export " + Quoted(package) + " -o ours.bin");
    ASSERT_EQ(ours.status, 0) << ours.err;
    // Filling gaps with 0xff and padding to 0x1000000 holds export to a full 16 MiB image
    // (16777216 bytes) in which addresses without data read 0xFF.
    const Outcome theirs = RunIn(dir.Path(), Quoted(OBJCOPY) +
                                                 " -I ihex -O binary --gap-fill 0xff --pad-to "
                                                 "0x1000000 " +
                                                 Quoted(package) + " theirs.bin");
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    const std::string a = ReadFile(dir.Path() / "ours.bin");
    const std::string b = ReadFile(dir.Path() / "theirs.bin");
    ASSERT_EQ(a.size(), 16777216u);
    // Comparing inside ASSERT_TRUE keeps a failure from printing two 16 MiB strings.
    ASSERT_TRUE(a == b) << package << ": images differ";
}

TEST(Export, EqualsObjcopyOnSrecCatPackages) {
    if (SREC_CAT.empty() || OBJCOPY.empty()) {
        GTEST_SKIP() << "srec_cat or objcopy not found (Debian packages srecord, binutils)";
    }
    std::mt19937 random(31);
    // Up to 127 data bytes a record: the reader takes the byte count as a signed number.
    const char* const lineLengths[] = {"43", "75", "139", "265"};
    for (int round = 0; round < 6; ++round) {
        TempDir dir;
        // Stretches of random data in separate 1 MiB regions (srec_cat refuses overlaps); the
        // first starts at address 0, as objcopy's binary output does.
        std::string command = Quoted(SREC_CAT);
        std::vector<unsigned> regions(16);
        for (unsigned i = 0; i < regions.size(); ++i) {
            regions[i] = i;
        }
        // The shuffle leaves entry 0 in place, so the first part stays in region 0 and the others
        // get distinct regions from 1 to 15.
        std::shuffle(regions.begin() + 1, regions.end(), random);
        const unsigned count = 1 + random() % 4;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned base = regions[i] << 20;
            // A part stays inside its region: the largest offset, 0x7FFFF (524287), plus the
            // largest size, 200000, is 724287, below 1048576.
            const unsigned start = i == 0 ? 0 : base + random() % 0x80000;
            const std::string name = "part" + std::to_string(i) + ".bin";
            dir.Write(name, RandomBytes(random, 1 + random() % 200000));
            command += " " + name + " -binary -offset " + std::to_string(start);
        }
        // A record has 11 characters besides its data and two for each data byte, so 43 gives 16
        // bytes and 265 gives (265 - 11) / 2 = 127.
        command += std::string(" -o package.hex -intel -line-length=") + lineLengths[round % 4];
        if (round % 2 == 0) {
            command += " -disable=exec_start_address";
        }
        const Outcome made = RunIn(dir.Path(), command);
        ASSERT_EQ(made.status, 0) << command << "\n" << made.err;
        ExpectSameImage(dir, "package.hex");
    }
}

TEST(Export, EqualsObjcopyOnObjcopyPackages) {
    if (OBJCOPY.empty()) {
        GTEST_SKIP() << "objcopy not found (Debian package binutils)";
    }
    std::mt19937 random(57);
    for (int round = 0; round < 3; ++round) {
        TempDir dir;
        // Below 64 KiB and from 1 MiB up objcopy writes no extended segment address records.
        dir.Write("low.bin", RandomBytes(random, 1 + random() % 65535));
        dir.Write("high.bin", RandomBytes(random, 1 + random() % 500000));
        // At most 14 MiB plus 500000 bytes, so the high part ends below the 16 MiB image size.
        const unsigned high = (1 + random() % 14) << 20;
        // The grep drops the end-of-file record of low.hex, which would otherwise stand in the
        // middle of the joined package; the one from high.hex closes it.
        const Outcome made =
            RunIn(dir.Path(), Quoted(OBJCOPY) + " -I binary -O ihex low.bin low.hex && " +
                                  Quoted(OBJCOPY) + " -I binary -O ihex --change-addresses " +
                                  std::to_string(high) +
                                  " high.bin high.hex && grep -v '^:00000001FF' "
                                  "low.hex > package.hex && cat high.hex >> "
                                  "package.hex");
        ASSERT_EQ(made.status, 0) << made.err;
        ExpectSameImage(dir, "package.hex");
    }
}

TEST(Export, SegmentAddressRecordsAreRefused) {
    if (OBJCOPY.empty()) {
        GTEST_SKIP() << "objcopy not found (Debian package binutils)";
    }
    std::mt19937 random(3);
    TempDir dir;
    dir.Write("data.bin", RandomBytes(random, 100000)); // past 64 KiB: type 02 records follow
    const Outcome made =
        RunIn(dir.Path(), Quoted(OBJCOPY) + " -I binary -O ihex data.bin package.hex");
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome info = RunIn(dir.Path(), Quoted(CLI) + " info package.hex");
    EXPECT_EQ(info.status, 3);
    // The expected text comes from PackageDamageText, so rewording the message needs no change
    // here.
    EXPECT_NE(info.err.find(PackageDamageText(PackageDamage::SegmentAddress)), std::string::npos)
        << info.err;
}

} // namespace
