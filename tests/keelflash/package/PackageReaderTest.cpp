/*
 * Runs the package reader over small hand-written packages and checks its result, the damage it
 * names, what it prints and the characters it leaves in the image. Cases() is the main table: for
 * each entry the parameterised test writes a file, loads it from a temporary directory and holds
 * both the reader and the reference reader to the entry. The later tests cover what an entry
 * cannot express, such as file names, an absent file or image, repeated loads, counters and line
 * numbers. Loads write to the shared g_flashImage, so a test must read the image before it loads
 * again.
 */
#include "package/PackageReader.h"
#include "HexRecord.h"
#include "ReaderHarness.h"
#include "ReferenceReader.h"
#include "package/FlashImage.h"
#include "package/PackageName.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>
#include <vector>

using testsupport::StdoutCapture;
using testsupport::TempDir;

namespace {

// The upper-case form matters: with "ff" at its end the record is ignored, and a package that has
// no other end record is Damaged.
const std::string END = ":00000001FF\n";

// The diagnostic of a token of `length` characters '1': (length - 3) / 2 pairs of 0x11.
std::string LongTokenDiagnostic(size_t length) {
    // The sum is kept to a byte and printed without a leading zero. Of 300 characters, the first
    // and the last two leave 297, which is 148 whole pairs: 148 * 17 = 2516, or 212 modulo 256,
    // printed as D4. With an even length, the character before the last two belongs to no pair but
    // is still printed among the length - 11 data characters.
    char sum[8];
    std::snprintf(sum, sizeof sum, "%X", static_cast<unsigned>((length - 3) / 2 * 0x11 % 256));
    return std::string("\n") + sum + "\nChecksum error! :1 11 1111 11 " +
           std::string(length - 11, '1') + " 11\n";
}

// The offset counts characters, not bytes: device byte 0x0010 starts at character 32.
struct ImageCheck {
    size_t character; // first image character
    std::string chars;
};

// The diagnostics are the exact text expected on standard output. The image list names only a few
// telling spots, and an empty list does not leave the image unchecked, because the test also
// compares it whole with the reference reader's.
struct Case {
    const char* name;
    std::string text;
    PackageLoadResult result;
    PackageDamage damage;
    std::string diagnostics;
    std::vector<ImageCheck> image;
};

// Two kinds of fault are kept apart here. A wrong checksum alone prints a diagnostic and the
// record is still applied, so the package can end Whole: in the worked example the sum 0x8A calls
// for 0x76, not the stored 00, yet ABCD reaches the image. A fault in a record's structure makes
// the package Damaged even if an end record follows, and prints nothing when the checksum is
// right. A token such as "hello" has both faults, so it gives a diagnostic and a damage value.
std::vector<Case> Cases() {
    using R = PackageLoadResult;
    using D = PackageDamage;
    // Sixteen bytes at 0xFFF0: after extended address 0xFF they start at character 2 * 0xFFFFF0 =
    // 33554400 and fill the image exactly to its end. The same length at 0xFFF8 would run 8 bytes
    // past it, which is the DataPastImage case.
    const std::string top = ":10FFF00000112233445566778899AABBCCDDEEFF09\n";
    return {
        {"no end record", Rec("02001000ABCD") + "\n", R::Damaged, D::MissingEndRecord, "", {}},
        {"empty file", "", R::Damaged, D::MissingEndRecord, "", {}},
        {"white space only", " \t\r\n\v\f ", R::Damaged, D::MissingEndRecord, "", {}},
        {"lower-case end record is ignored",
         Rec("02001000ABCD") + "\n:00000001ff\n",
         R::Damaged,
         D::MissingEndRecord,
         "",
         {{32, "ABCD"}}},
        {"lower-case end record, then the real one",
         ":00000001ff\n" + END,
         R::Whole,
         D::None,
         "",
         {}},
        {"worked checksum example",
         ":02001000ABCD00\n" + END,
         R::Whole,
         D::None,
         "\n8A\nChecksum error! :: 02 0010 00 ABCD 00\n",
         {{32, "ABCD"}, {30, "FF"}, {36, "FF"}}},
        {"extended segment address 0 changes nothing",
         ":020000020000FC\n" + Rec("02001000ABCD") + "\n" + END,
         R::Whole,
         D::None,
         "",
         {{32, "ABCD"}}},
        {"extended segment address other than 0",
         ":020000021000EC\n" + Rec("02001000ABCD") + "\n" + END,
         R::Damaged,
         D::SegmentAddress,
         "",
         {{32, "FFFF"}}},
        {"extended linear address",
         ":020000040012E8\n" + Rec("02001000ABCD") + "\n" + END,
         R::Whole,
         D::None,
         "",
         {{2359328, "ABCD"}, {32, "FF"}}},
        {"only the low byte of the extended address counts",
         ":020000040112E7\n" + Rec("02001000ABCD") + "\n" + END,
         R::Whole,
         D::None,
         "",
         {{2359328, "ABCD"}}},
        {"extended linear address field other than 0000",
         ":020001040012E7\n" + END,
         R::Damaged,
         D::ExtendedAddressField,
         "",
         {}},
        {"record type 06", ":00000006FA\n" + END, R::Damaged, D::UnknownRecordType, "", {}},
        {"record type FF", ":000000FF01\n" + END, R::Damaged, D::UnknownRecordType, "", {}},
        {"types 03 and 05 change nothing",
         Rec("0400000300001234") + " " + Rec("0400000500001234") + "\n" + END,
         R::Whole,
         D::None,
         "",
         {{0, "FFFF"}}},
        {"data at the top of the address space",
         ":0200000400FFFB\n" + top + END,
         R::Whole,
         D::None,
         "",
         {{33554400, "00112233445566778899AABBCCDDEEFF"}}},
        {"data across a 64 KiB boundary does not wrap",
         Rec("10FFF80000112233445566778899AABBCCDDEEFF") + "\n" + END,
         R::Whole,
         D::None,
         "",
         {{2 * 0xFFF8, "00112233445566778899AABBCCDDEEFF"}, {0, "FF"}}},
        {"data past the end of the image",
         ":0200000400FFFB\n" + Rec("10FFF80000112233445566778899AABBCCDDEEFF") + "\n" + END,
         R::Damaged,
         D::DataPastImage,
         "",
         {{33554400, "FFFF"}}},
        {"address field above 0xFFFF",
         ":0200000400FFFB\n" + Rec("01G0000000") + "\n" + END,
         R::Damaged,
         D::DataPastImage,
         "",
         {}},
        {"overlapping records",
         Rec("020010001122") + "\n" + Rec("02001000ABCD") + "\n" + END,
         R::Whole,
         D::None,
         "",
         {{32, "ABCD"}}},
        {"nothing after the end record is read",
         END + "not a record\n:0\n",
         R::Whole,
         D::None,
         "",
         {}},
        {"a plain word",
         "hello\n" + END,
         R::Damaged,
         D::MissingStartMark,
         "\n15\nChecksum error! :h el lo   lo\n",
         {}},
        {"an odd length",
         ":1234\n",
         R::Damaged,
         D::LengthMismatch,
         "\n12\nChecksum error! :: 12 34   34\n",
         {}},
        {"an even length leaves position L-3 out",
         ":12345\n",
         R::Damaged,
         D::LengthMismatch,
         "\n12\nChecksum error! :: 12 345   45\n",
         {}},
        {"bytes of 0x80 and above print as themselves",
         "\xB0\xFC\n",
         R::Damaged,
         D::MissingStartMark,
         "\n0\nChecksum error! :\xB0 \xFC    \xB0\xFC\n",
         {}},
        {"one character",
         ":\n",
         R::Damaged,
         D::FieldPastEnd,
         "\n0\nChecksum error! ::     :\n",
         {}},
        {"a stored checksum is not reduced",
         ":00000000G0\n" + END,
         R::Whole,
         D::None,
         "\n0\nChecksum error! :: 00 0000 00  G0\n",
         {}},
        {"a negative byte count with room for the type",
         ":FF000000\n" + END,
         R::Whole,
         D::None,
         "\nFF\nChecksum error! :: FF 0000 00  00\n",
         {}},
        {"a negative byte count without room for the type",
         ":FC\n",
         R::Damaged,
         D::FieldPastEnd,
         "\n0\nChecksum error! :: FC    FC\n",
         {}},
        {"a byte count from 0x80 never fits",
         Rec("80000000") + "\n",
         R::Damaged,
         D::LengthMismatch,
         "",
         {}},
        {"extended linear address without its field",
         ":00000004FC\n" + END,
         R::Damaged,
         D::FieldPastEnd,
         "",
         {}},
        {"extended segment address without its field",
         ":00000002FE\n" + END,
         R::Damaged,
         D::FieldPastEnd,
         "",
         {}},
        {"vertical tab and form feed separate tokens",
         Rec("02001000ABCD") + "\v" + Rec("02001200EEEE") + "\f" + END,
         R::Whole,
         D::None,
         "",
         {{32, "ABCD"}, {36, "EEEE"}}},
        {"a token ends at its NUL",
         std::string(":00000001FF\0junk\n", 17),
         R::Whole,
         D::None,
         "",
         {}},
        {"lower-case data are copied unchanged",
         Rec("02001000abcd") + "\n" + END,
         R::Whole,
         D::None,
         "",
         {{32, "abcd"}}},
        {"a record longer than 99 characters",
         Rec("40000000" + std::string(128, '5')) + "\n" + END,
         R::Whole,
         D::None,
         "",
         {{0, std::string(128, '5')}}},
        {"a token too long for any record",
         std::string(300, '1') + "\n" + END,
         R::Damaged,
         D::MissingStartMark,
         LongTokenDiagnostic(300),
         {}},
        {"a token longer than the reader's carry area",
         std::string(5001, '1') + "\n" + END,
         R::Damaged,
         D::MissingStartMark,
         LongTokenDiagnostic(5001),
         {}},
    };
}

class PackageReaderCases : public ::testing::TestWithParam<Case> {
protected:
    // Nothing is erased here, because each load erases the image itself;
    // CannotOpenLeavesTheImageErased and EachLoadStartsAfresh depend on that too.
    void SetUp() override {
        AllocateFlashImage();
        ASSERT_NE(g_flashImage, nullptr);
    }
};

TEST_P(PackageReaderCases, OutcomeImageAndStandardOutput) {
    const Case& c = GetParam();
    TempDir dir;
    dir.Write(UPGRADE_PACKAGE_UTF8, c.text);
    // The loader takes no path and looks for a fixed name in the working directory, so the test
    // has to step into the temporary one. It steps back before the checks and before dir goes out
    // of scope, so that later tests do not start in a directory made for this one.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    StdoutCapture capture;
    const PackageLoadReport report = LoadUpgradePackageReport();
    // The text is collected before the first expectation, since gtest reports failures on standard
    // output as well.
    const std::string out = capture.Finish();
    std::filesystem::current_path(previous);

    EXPECT_EQ(report.result, c.result);
    EXPECT_EQ(report.damage, c.damage) << PackageDamageText(report.damage);
    EXPECT_EQ(out, c.diagnostics);
    for (const ImageCheck& check : c.image) {
        EXPECT_EQ(std::string(g_flashImage + check.character, check.chars.size()), check.chars)
            << "at image character " << check.character;
    }

    std::vector<char> image;
    // The reference reader is held to the same entry, so a mistaken expectation shows as both
    // readers disagreeing with the table. The memcmp covers the full image and so catches stray
    // writes outside the spots the entry lists.
    const ReferenceLoad reference = LoadReference(c.text, image);
    EXPECT_EQ(reference.result, c.result) << "the reference reader disagrees";
    EXPECT_EQ(reference.diagnostics, c.diagnostics) << "the reference reader disagrees";
    EXPECT_EQ(std::memcmp(image.data(), g_flashImage, FLASH_IMAGE_SIZE), 0);
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageReaderCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             // Gtest accepts only letters, digits and underscores in these names
                             // and needs them to be unique, so two cases must not differ in
                             // punctuation alone. The cast keeps isalnum defined for characters
                             // with a negative value.
                             for (char ch : std::string(param.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

TEST(PackageName, UnicodeNameFirstThenGbkBytes) {
    AllocateFlashImage();
    // The opened field is the path the report must name, which is the UTF-8 name when neither file
    // can be opened. In the setup with both files, the GBK one holds a word that would load as
    // Damaged, so Whole shows that the UTF-8 one was read.
    struct Setup {
        std::vector<std::pair<std::string, std::string>> files;
        PackageLoadResult result;
        std::string opened;
    } const setups[] = {
        {{{UPGRADE_PACKAGE_UTF8, END}}, PackageLoadResult::Whole, UPGRADE_PACKAGE_UTF8},
        {{{UPGRADE_PACKAGE_GBK, END}}, PackageLoadResult::Whole, UPGRADE_PACKAGE_GBK},
        {{{UPGRADE_PACKAGE_UTF8, END}, {UPGRADE_PACKAGE_GBK, "broken"}},
         PackageLoadResult::Whole,
         UPGRADE_PACKAGE_UTF8},
        {{{"velmo905pro升级包.hex", END}}, PackageLoadResult::CannotOpen, UPGRADE_PACKAGE_UTF8},
        {{}, PackageLoadResult::CannotOpen, UPGRADE_PACKAGE_UTF8},
    };
    for (const Setup& setup : setups) {
        TempDir dir;
        for (const auto& [name, text] : setup.files) {
            dir.Write(name, text);
        }
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
        const PackageLoadReport report = LoadUpgradePackageReport();
        // The second load starts with the image the first one left behind and must still come to
        // the same result.
        const PackageLoadResult plain = LoadUpgradePackage();
        std::filesystem::current_path(previous);
        EXPECT_EQ(report.result, setup.result);
        EXPECT_EQ(plain, setup.result);
        EXPECT_EQ(report.path, setup.opened);
    }
}

TEST(PackageReader, CannotOpenLeavesTheImageErased) {
    AllocateFlashImage();
    // A mark other than 'F', so that the check below fails if the loader gives up on the absent
    // file before it has erased the image.
    g_flashImage[100] = '0';
    TempDir dir;
    const PackageLoadReport missing =
        LoadUpgradePackageFrom((dir.Path() / "none.hex").string().c_str());
    EXPECT_EQ(missing.result, PackageLoadResult::CannotOpen);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(g_flashImage[100], 'F');
    // The directory exists but is no readable package. It must count as CannotOpen and not as an
    // empty file, which would be Damaged for want of an end record.
    EXPECT_EQ(LoadUpgradePackageFrom(dir.Path().string().c_str()).result,
              PackageLoadResult::CannotOpen);
}

TEST(PackageReader, NoImageMeansOutOfMemoryAndNothingElse) {
    AllocateFlashImage();
    // The package on disk is whole, so the null image is the only reason left for the load to
    // fail. The pointer is kept aside and put back below, as the buffer is shared with the other
    // tests.
    char* const image = std::exchange(g_flashImage, nullptr);
    TempDir dir;
    const auto path = dir.Write("p.hex", END);
    StdoutCapture capture;
    const PackageLoadReport report = LoadUpgradePackageFrom(path.string().c_str());
    EXPECT_EQ(capture.Finish(), "");
    g_flashImage = image;
    EXPECT_EQ(report.result, PackageLoadResult::OutOfMemory);
}

// Called directly, the check prints only the line with the sum; the "Checksum error!" line seen in
// the table's diagnostics is not its work. The expected text joins the two failing calls, 8A for
// the first record and 0 for the lone ":", while the passing call adds nothing.
TEST(PackageReader, RecordChecksumOkPrintsTheFirstLineOnly) {
    StdoutCapture capture;
    EXPECT_FALSE(RecordChecksumOk(":02001000ABCD00", 15));
    EXPECT_TRUE(RecordChecksumOk(":02001000ABCD76", 15));
    EXPECT_FALSE(RecordChecksumOk(":", 1));
    EXPECT_EQ(capture.Finish(), "\n8A\n0");
}

TEST(PackageReader, EachLoadStartsAfresh) {
    AllocateFlashImage();
    TempDir dir;
    const auto first = dir.Write("a.hex", ":020000040012E8\n" + Rec("02001000ABCD") + "\n" + END);
    const auto second = dir.Write("b.hex", Rec("02001000EEEE") + "\n" + END);
    // The first package sets extended address 0x12, so its data go to character 2 * 0x120010 =
    // 2359328. If that address outlived the load, EEEE would land there and not at 32; if the
    // image were not erased, ABCD would still be there.
    ASSERT_EQ(LoadUpgradePackageFrom(first.string().c_str()).result, PackageLoadResult::Whole);
    ASSERT_EQ(LoadUpgradePackageFrom(second.string().c_str()).result, PackageLoadResult::Whole);
    EXPECT_EQ(std::string(g_flashImage + 32, 4), "EEEE"); // extended address byte back at 0
    EXPECT_EQ(std::string(g_flashImage + 2359328, 4), "FFFF");
}

TEST(PackageReader, ReportCountsAndPointsAtTheStoppingToken) {
    AllocateFlashImage();
    TempDir dir;
    // The first two records have wrong checksums, which are counted but do not stop the load; the
    // third has a right one but an unknown type. It starts at 16 + 12 = 28, the lengths of the
    // lines before it with their line feeds. The stopping token is included in the count of three,
    // and the end record is never reached.
    const auto path = dir.Write("p.hex", ":02001000ABCD00\n:00000000FF\n:00000006FA\n" + END);
    StdoutCapture capture;
    const PackageLoadReport report = LoadUpgradePackageFrom(path.string().c_str());
    capture.Finish();
    EXPECT_EQ(report.result, PackageLoadResult::Damaged);
    EXPECT_EQ(report.checksumErrors, 2u);
    EXPECT_EQ(report.tokens, 3u);
    EXPECT_EQ(report.stopOffset, 28u);
}

// Whatever ends the lines, a fault is named at the line an editor shows it on; the small blocks
// put a carriage return and its line feed on either side of a block's edge.
TEST(PackageReader, EveryKindOfLineEndCountsForTheStoppingLine) {
    struct LineCase {
        const char* name;
        const char* lineEnd;
    } const cases[] = {
        {"line feed", "\n"},
        {"carriage return and line feed", "\r\n"},
        {"carriage return alone", "\r"},
        {"line feed and carriage return", "\n\r"}, // two line ends each
    };
    for (const LineCase& c : cases) {
        const std::string end = c.lineEnd;
        std::string text;
        for (int i = 0; i < 40; ++i) {
            text += Rec("02001000ABCD") + end;
        }
        text += ":00000006FA" + end + END;
        const uint64_t perRecord = end == "\n\r" ? 2 : 1;
        // A record has 15 characters, so a block of 16 ends on the first carriage return and
        // leaves its line feed to open the next block. The reader must carry that over the edge,
        // or it would count two line ends.
        for (size_t chunk : {SCANNER_CHUNK_SIZE, size_t{15}, size_t{16}, size_t{17}}) {
            const FastLoad load = LoadFast(text, chunk);
            EXPECT_EQ(load.report.damage, PackageDamage::UnknownRecordType) << c.name;
            EXPECT_EQ(load.report.stopLine, 1 + 40 * perRecord) << c.name << ", block " << chunk;
            EXPECT_EQ(CompareWithReference(text, chunk), "") << c.name << ", block " << chunk;
        }
    }
}

} // namespace
