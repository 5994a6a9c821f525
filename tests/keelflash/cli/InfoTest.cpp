// keelflash-cli info on the inputs and outputs a user meets: pipes and FIFOs, full disks, odd
// names, and what it tells a technician (digests, extent, record counts, folded addresses).
#include "HexRecord.h"
#include "UpgradeFramesByHand.h"
#include "package/PackageName.h"
#include "support/FileText.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

using testsupport::Outcome;
using testsupport::Quoted;
using testsupport::ReadFile;
using testsupport::RunIn;
using testsupport::Sha256Hex;
using testsupport::TempDir;

namespace {

using namespace std::string_literals;

// Runs the built command line program in a temporary folder and checks its exit status, its error
// text and its output. The InfoFaults tests feed it pipes, full disks, empty paths and damaged
// packages, where the exit status tells the kinds of failure apart and the error is held to one
// line. The InfoFacts tests go through InfoJson, which parses the --json output so that single
// values can be compared. Packages are Intel HEX text put together from Rec lines and closed with
// END.
const std::string CLI = KEELFLASH_CLI;
// The end-of-file record: count and address are zero and the type is 01, so the bytes sum to 1 and
// the checksum is FF.
const std::string END = ":00000001FF\n";

// Counts line breaks, so a message whose last line is not terminated comes out one short.
size_t Lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// The cast to unsigned char matters where char is signed: 0xFF would otherwise be -1, and shifting
// it would give an index outside DIGITS. With the cast it becomes "ff".
std::string HexOf(const std::string& bytes) {
    std::string hex;
    for (const char c : bytes) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        hex += DIGITS[static_cast<unsigned char>(c) >> 4];
        hex += DIGITS[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

TEST(InfoFaults, DamagedPackageFromAFifoNamesItsLineWithoutHanging) {
    TempDir dir;
    ASSERT_EQ(RunIn(dir.Path(), "mkfifo package.fifo").status, 0);
    for (const char* command : {"info package.fifo", "export package.fifo -o image.bin"}) {
        // The writer is gone once the package is read: a second open by name would wait for ever.
        const Outcome run =
            RunIn(dir.Path(), "printf ':02001000ABCD76\\n:00000006FA\\n:00000001FF\\n' "
                              ">package.fifo & timeout 20 " +
                                  Quoted(CLI) + " " + std::string(command));
        EXPECT_EQ(run.status, 3) << command << "\n" << run.err;
        EXPECT_NE(run.err.find("line 2)"), std::string::npos) << command << "\n" << run.err;
        EXPECT_EQ(Lines(run.err), 1u) << command << "\n" << run.err;
    }
}

// The writer holds the FIFO open until export's outcome is checked; `timeout` is the watchdog
// that makes a wait for the writer fail rather than hang.
TEST(InfoFaults, ExportFromAFifoHeldOpenEndsWithTheEndRecord) {
    TempDir dir;
    ASSERT_EQ(RunIn(dir.Path(), "mkfifo package.fifo").status, 0);
    // O_RDWR opens a FIFO on Linux without waiting for the other side, where O_WRONLY would block
    // here with no reader yet.
    const int writer = ::open((dir.Path() / "package.fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string package = Rec("02001000ABCD") + "\n" + END;
    // The few dozen bytes fit in the pipe's buffer, so the write completes before anything reads
    // them.
    ASSERT_EQ(::write(writer, package.data(), package.size()),
              static_cast<ssize_t>(package.size()));
    const Outcome run =
        RunIn(dir.Path(), "timeout 120 " + Quoted(CLI) + " export package.fifo -o image.bin");
    EXPECT_EQ(run.status, 0) << run.err;
    // The record's address is 0x0010, so its two bytes are expected at offset 0x10 of the image.
    EXPECT_EQ(ReadFile(dir.Path() / "image.bin").substr(0x10, 2), "\xAB\xCD");
    ::close(writer);
}

// A failed write gives status 7, but a package that is damaged (3) or cannot be opened (2) keeps
// its own status. A wrong checksum alone, 00 where 76 is due, leaves the package whole, so that
// case still ends in 7.
TEST(InfoFaults, AFailedWriteToStandardOutputIsReportedUnlessThePackageFailed) {
    struct Case {
        const char* name;
        std::string package;
        std::string arguments;
        int status;
        const char* errorPart;
    };
    const Case cases[] = {
        {"whole", Rec("02001000ABCD") + "\n" + END, "info p.hex", 7, "standard output"},
        {"whole, --json", Rec("02001000ABCD") + "\n" + END, "info --json p.hex", 7,
         "standard output"},
        {"whole, with a checksum diagnostic", ":02001000ABCD00\n" + END, "info p.hex", 7,
         "standard output"},
        {"damaged wins", ":00000006FA\n" + END, "info p.hex", 3, "is damaged"},
        {"damaged wins, --json", ":00000006FA\n" + END, "info --json p.hex", 3, "is damaged"},
        {"cannot open wins", "", "info none.hex", 2, "cannot open"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // An empty text means that no file is written; the case that uses it names a file that
        // does not exist.
        if (!c.package.empty()) {
            dir.Write("p.hex", c.package);
        }
        const Outcome run = RunIn(dir.Path(), Quoted(CLI) + " " + c.arguments + " >/dev/full");
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        // One line of error text means that the failed output is not reported on top of the
        // package's own failure.
        EXPECT_EQ(Lines(run.err), 1u) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << c.name << "\n" << run.err;
    }
}

TEST(InfoFaults, ALongTokenFromAPipeKeepsItsDataCharactersInTheDiagnostic) {
    TempDir dir;
    // Longer than the reader's block, so that it is streamed rather than judged in one piece.
    const size_t dataChars = 300000;
    // The token reads as count 10, address AAAA, type AA, a long run of data and the checksum 00.
    dir.Write("p.hex", ":10" + std::string(dataChars, 'A') + "00\n" + END);
    // The pairs summed: the count 0x10, then dataChars / 2 pairs "AA".
    const unsigned low = (0x10 + dataChars / 2 * 0xAA) % 256;
    char sum[8];
    std::snprintf(sum, sizeof sum, "%X", low);
    // Positions 3 to 8 of the token are the address and type fields, so six fewer data chars.
    std::string expected = "\n";
    expected.append(sum).append("\nChecksum error! :: 10 AAAA AA ");
    expected.append(dataChars - 6, 'A').append(" 00\n");
    // The same bytes are read once from a regular file and once through a pipe, which cannot be
    // rewound or measured beforehand; both must give the same diagnostic.
    for (const std::string& command :
         {Quoted(CLI) + " info p.hex", "cat p.hex | " + Quoted(CLI) + " info /dev/stdin"}) {
        const Outcome run = RunIn(dir.Path(), command);
        EXPECT_EQ(run.status, 3) << command;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of some 300000
        // characters; the sizes are shown instead.
        EXPECT_TRUE(run.out.compare(0, expected.size(), expected) == 0)
            << command << ": " << run.out.size() << " bytes of output, " << expected.size()
            << " expected first";
    }
}

TEST(InfoFaults, AnEmptyPathIsAUsageErrorAndPathsStayOneLine) {
    TempDir dir;
    // A valid package under the fixed name is what makes a fallback visible: the command would
    // then find something to work on instead of ending with status 1.
    dir.Write(UPGRADE_PACKAGE_UTF8, END);
    // An explicit empty path never falls back to the fixed name that is there.
    for (const char* command : {"info ''", "export '' -o image.bin", "upgrade ''", "station ''"}) {
        const Outcome empty = RunIn(dir.Path(), Quoted(CLI) + " " + command);
        EXPECT_EQ(empty.status, 1) << command << ": " << empty.out;
        EXPECT_EQ(Lines(empty.err), 1u) << command << ": " << empty.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "image.bin"));

    // The name holds a real line break and an escape character. The message must show them as \n
    // and \x1B, so that it stays on one line and the terminal does not act on the sequence.
    const Outcome odd = RunIn(dir.Path(), Quoted(CLI) + " info 'a\nb\033[2J'");
    EXPECT_EQ(odd.status, 2);
    EXPECT_EQ(odd.err, "keelflash-cli: cannot open package \"a\\nb\\x1B[2J\": No such file or "
                       "directory\n");
}

// The arguments reach the shell unquoted, so a caller can pass none at all or a command
// substitution. The status check is an EXPECT because gtest's ASSERT macros need a function that
// returns void; output that is not JSON makes parse throw, which fails the test.
nlohmann::json InfoJson(const TempDir& dir, const std::string& arguments, int status = 0) {
    const Outcome run = RunIn(dir.Path(), Quoted(CLI) + " info --json " + arguments);
    EXPECT_EQ(run.status, status) << run.err;
    return nlohmann::json::parse(run.out);
}

TEST(InfoFacts, DigestsExtentRecordsAndTimeOfAWholePackage) {
    TempDir dir;
    // Block 3766, one byte at the top of the flash (never sent), block 0, and records of the
    // types that place nothing.
    const auto package =
        dir.Write("p.hex", Rec("0200000400EB") + "\n" + Rec("02600000ABCD") + "\n" +
                               Rec("0200000400FF") + "\n" + Rec("01FFFF0042") + "\n" +
                               Rec("020000040000") + "\n" + Rec("03001000112233") + "\n" +
                               Rec("0400000512345678") + "\n" + Rec("020000020000") + "\n" + END);
    const nlohmann::json info = InfoJson(dir, "p.hex");
    EXPECT_EQ(info["outcome"], "Whole");
    EXPECT_EQ(info["package_sha256"], Sha256Hex(ReadFile(package)));
    EXPECT_EQ(info["frames_sha256"], Sha256Hex(UpgradeFramesByHand(package)));
    // A block is 4096 bytes: 0x00EB6000 / 0x1000 is 0xEB6, or 3766, and 0x000010 lies in block 0.
    // The byte at 0xFFFFFF is in block 4095 and is not counted.
    EXPECT_EQ(info["blocks"], 2); // blocks 3766 and 0
    // Each block travels in a frame of 4100 bytes, and the finishing command adds 3, for 8203 in
    // all.
    EXPECT_EQ(info["frame_bytes"], 2 * 4100 + 3);
    // The first term covers all 3767 steps of a run although just two blocks are sent; the sum is
    // 37670 + 4 + 1 = 37675.
    EXPECT_EQ(info["upgrade_pause_ms"], 3767 * 10 + 2 * 2 + 1);
    // The extent goes by address and not by file order: the lowest byte comes from the last data
    // record. It also includes the byte that is not sent.
    EXPECT_EQ(info["data_first"], 0x000010);
    EXPECT_EQ(info["data_last"], 0xFFFFFF);
    // Just the payloads of the three data records count, not those of the address records.
    EXPECT_EQ(info["data_bytes"], 2 + 1 + 3);
    EXPECT_EQ(info["records"], nlohmann::json::parse(R"({"data": 3, "end_of_file": 1,
        "extended_segment_address": 1, "start_segment_address": 0,
        "extended_linear_address": 3, "start_linear_address": 1})"));
    // The byte at 0xFFFFFF is what sets this, as it lies above the last block an upgrade sends.
    EXPECT_EQ(info["unsent_data"], true);
    EXPECT_EQ(info["folded"].size(), 0u);
    EXPECT_EQ(info["name_encoding"], "UTF-8");
    EXPECT_EQ(info["package_hex"], HexOf("p.hex"));
}

TEST(InfoFacts, DigestsOfALargeFileCoverEveryByteAndWhatFollowsTheEndRecord) {
    TempDir dir;
    // 2 MiB of data in 16-byte records, about 5.8 MB: more than the reader's buffers hold at
    // once. Then, behind the end-of-file record, 1 MB that is read only for the file's digest.
    std::string text;
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    for (unsigned address = 0; address < 0x200000; address += 16) {
        // A data record holds 16 address bits, so each 64 KiB needs an extended linear address
        // record first. For 0x120000 its payload is "0012".
        if (address % 0x10000 == 0) {
            text += Rec("02000004" + std::string{'0', '0', DIGITS[address >> 20],
                                                 DIGITS[(address >> 16) & 15]}) +
                    "\n";
        }
        std::string body = "10";
        // Writes the low 16 bits as four digits, the highest first: 0x12340 gives "2340", the
        // upper part being in the preceding address record.
        for (int shift = 12; shift >= 0; shift -= 4) {
            body += DIGITS[(address >> shift) & 15];
        }
        body += "00";
        for (unsigned i = 0; i < 16; ++i) {
            // Neighbouring records get different bytes, so a lost or swapped record changes the
            // digest. The record at address 0x10 starts with 07, then 14.
            const unsigned byte = (address / 16 * 7 + i * 13) & 0xFF;
            body += DIGITS[byte >> 4];
            body += DIGITS[byte & 15];
        }
        text += Rec(body) + "\n";
    }
    // The filler after END belongs to the file's digest but not to the frames, so the two digests
    // together show where each one stops.
    const auto package = dir.Write("large.hex", text + END + std::string(1000000, 'x'));
    const nlohmann::json info = InfoJson(dir, "large.hex");
    EXPECT_EQ(info["outcome"], "Whole");
    EXPECT_EQ(info["package_sha256"], Sha256Hex(ReadFile(package)));
    EXPECT_EQ(info["frames_sha256"], Sha256Hex(UpgradeFramesByHand(package)));
    // 0x200000 bytes in blocks of 0x1000 make 512.
    EXPECT_EQ(info["blocks"], 512);
}

TEST(InfoFacts, FoldedAddressesSayWhereTheDataLands) {
    TempDir dir;
    // Built for 0x08000000 (two segments), and two bytes just past 16 MiB.
    dir.Write("folded.hex", Rec("020000040800") + "\n" + Rec("02FFFE001122") + "\n" +
                                Rec("020000040801") + "\n" + Rec("0400000055667788") + "\n" +
                                Rec("020000040100") + "\n" + Rec("02001000AABB") + "\n" + END);
    const nlohmann::json info = InfoJson(dir, "folded.hex");
    // Folding keeps the low 24 bits: 0x0800FFFE, or 134283262, lands at 0x00FFFE, or 65534. The
    // data under 0x0800 and 0x0801 is contiguous across the segment border, so it forms one entry,
    // named by its first extended address (2048). Entries follow the file's order, not the landing
    // address.
    EXPECT_EQ(info["folded"], nlohmann::json::parse(R"([
        {"extended_address": 2048, "intended_first": 134283262, "intended_last": 134283267,
         "lands_first": 65534, "lands_last": 65539},
        {"extended_address": 256, "intended_first": 16777232, "intended_last": 16777233,
         "lands_first": 16, "lands_last": 17}])"));
    // The extent is given in landing addresses, which is why it starts at 0x10 and not above 16
    // MiB.
    EXPECT_EQ(info["data_first"], 0x10);
    EXPECT_EQ(info["data_last"], 0x10003);
    ASSERT_EQ(info["warnings"].size(), 2u);
    EXPECT_EQ(info["warnings"][0], "extended linear address 0x0800 is folded onto the 16 MiB "
                                   "device: data meant for 0x0800FFFE-0x08010003 lands at "
                                   "0x00FFFE-0x010003");
    EXPECT_EQ(info["warnings"][1], "extended linear address 0x0100 is folded onto the 16 MiB "
                                   "device: data meant for 0x01000010-0x01000011 lands at "
                                   "0x000010-0x000011, in block 0, the boot block");

    const Outcome text = RunIn(dir.Path(), Quoted(CLI) + " info folded.hex");
    EXPECT_NE(text.out.find("\nwarning: extended linear address 0x0100 is folded"),
              std::string::npos)
        << text.out;
}

TEST(InfoFacts, AnUpgradeThatSendsNoBlockIsWarnedOf) {
    // The second package puts its data at 0x00EB7000, which is block 3767, one past the last block
    // that is sent.
    for (const std::string& package :
         {END, Rec("0200000400EB") + "\n" + Rec("02700000ABCD") + "\n" + END}) {
        TempDir dir;
        dir.Write("p.hex", package);
        const nlohmann::json info = InfoJson(dir, "p.hex");
        EXPECT_EQ(info["blocks"], 0);
        EXPECT_EQ(info["frame_bytes"], 3);
        // The s suffix keeps the zero byte in the middle; as a plain C string the text would end
        // after its first byte.
        EXPECT_EQ(info["frames_sha256"], Sha256Hex("\x88\x00\x88"s));
        // At least one, since the package with data outside the sent blocks may bring further
        // warnings; the one about sending nothing has to come first.
        ASSERT_GE(info["warnings"].size(), 1u);
        EXPECT_EQ(info["warnings"][0], "no block would be sent: an upgrade of this package sends "
                                       "only the finishing command");
    }
}

TEST(InfoFacts, AGbkNameIsNamedAndItsBytesKept) {
    TempDir dir;
    dir.Write(UPGRADE_PACKAGE_GBK, END);
    // With no path given, the program looks for the fixed name itself and has to find it in its
    // GBK spelling.
    const nlohmann::json info = InfoJson(dir, "");
    EXPECT_EQ(info["name_encoding"], "GBK");
    EXPECT_EQ(info["name_utf8"], UPGRADE_PACKAGE_UTF8);
    EXPECT_EQ(info["package_hex"], HexOf(UPGRADE_PACKAGE_GBK));
    // The three Chinese characters take two bytes each in GBK, hence six replacement characters.
    // This form loses the bytes, so package_hex above is the one that keeps them.
    EXPECT_EQ(info["package"], "Velmo905pro\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF"
                               "\xBF\xBD\xEF\xBF\xBD.HEX"); // each byte that is no UTF-8: U+FFFD

    const Outcome text = RunIn(dir.Path(), Quoted(CLI) + " info");
    EXPECT_NE(text.out.find("\nname: GBK, in UTF-8 \"Velmo905pro升级包.HEX\"\n"), std::string::npos)
        << text.out;

    // A name that is neither stays valid JSON and is kept in hexadecimal.
    dir.Write("\xFF\xFE.hex", END);
    // The shell's printf turns the octal escapes 377 and 376 into the bytes FF and FE, so the name
    // reaches the program unchanged.
    const nlohmann::json odd = InfoJson(dir, "$(printf '\\377\\376.hex')");
    EXPECT_EQ(odd["name_encoding"], nullptr);
    EXPECT_EQ(odd["package_hex"], "fffe2e686578");
}

TEST(InfoFacts, ADamagedPackageKeepsTheOldKeysAndGainsItsLineAndDigest) {
    TempDir dir;
    const auto package = dir.Write("d.hex", Rec("02001000ABCD") + "\n\n:00000006FA\n" + END);
    const nlohmann::json info = InfoJson(dir, "d.hex", 3);
    for (const char* key : {"package", "outcome", "status", "blocks", "ranges", "checksum_errors",
                            "unsent_data", "damage", "stop_offset", "error"}) {
        EXPECT_TRUE(info.contains(key)) << key;
    }
    EXPECT_EQ(info["stop_line"], 3);
    EXPECT_EQ(info["package_sha256"], Sha256Hex(ReadFile(package)));
    // A damaged package has no frames digest, while the digest of the file itself is still given
    // in full.
    EXPECT_EQ(info["frames_sha256"], nullptr);
}

} // namespace
