// keelflash-cli info and export as a user runs them: exit statuses, texts and --json.
#include "HexRecord.h"
#include "UpgradeFramesByHand.h"
#include "package/PackageName.h"
#include "support/FileText.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::Outcome;
using testsupport::Quoted;
using testsupport::ReadFile;
using testsupport::RunIn;
using testsupport::Sha256Hex;
using testsupport::TempDir;

namespace {

// Runs the real program through a shell command in a fresh temporary folder, usually after writing
// a small Intel HEX package there, and compares exit status, output streams and the exported file
// with known values. File names in the commands are relative, so they resolve inside that folder,
// and no test depends on what another left behind. Expected texts are literals except for the
// digests, which are computed here from the package just written.
const std::string CLI = KEELFLASH_CLI;
// The end-of-file record: type 01 with no data, and 01 + FF is 0x100, so its checksum holds.
const std::string END = ":00000001FF\n";

std::string Sha256Of(const std::filesystem::path& file) {
    return Sha256Hex(ReadFile(file));
}
// Hashes the frames that the tests' own helper builds from the package, so the expected digest is
// not taken from the program's output.
std::string FramesSha256Of(const std::filesystem::path& package) {
    return Sha256Hex(UpgradeFramesByHand(package));
}

struct CliCase {
    const char* name;
    std::string package; // written under the fixed name unless empty
    // Pasted unquoted after the program's name, so the shell splits it into separate arguments;
    // empty runs the bare program.
    std::string arguments;
    int status;
    std::string firstLine; // expected first line of standard output
};

// The damaged rows carry valid checksums: in ":00000006FA", 06 + FA is 0x100, so it is the record
// type 06 that is refused. A wrong checksum alone does not make a package damaged, as the info
// tests below show.
TEST(Cli, ExitStatusesAndStatusTexts) {
    const CliCase cases[] = {
        {"whole", Rec("0200000400EB") + "\n" + Rec("02700000ABCD") + "\n" + END, "info", 0,
         "the package is whole: an upgrade can start"},
        {"missing package", "", "info", 2, "升级包打开失败"},
        {"named missing package", "", "info nothere.hex", 2, "升级包打开失败"},
        {"damaged", ":00000006FA\n" + END, "info", 3, "升级包已经损坏,请重新下载"},
        {"no end record", ":0000000000\n", "info", 3, "升级包已经损坏,请重新下载"},
        {"unknown option", "", "info --bogus", 1, ""},
        {"no command", "", "", 1, ""},
        {"unknown command", "", "frobnicate", 1, ""},
        {"export needs -o", END, "export", 1, ""},
        {"help", "", "--help", 0, "Reads Velmo905 Pro upgrade packages and upgrades devices."},
        {"help of a command", "", "info --help", 0,
         "Load an upgrade package as the window does and show what an upgrade would send"},
        {"export of a damaged package", ":00000006FA\n", "export -o image.bin", 3, ""},
        {"export into a missing folder", END, "export -o no/such/dir/image.bin", 7, ""},
    };
    for (const CliCase& c : cases) {
        TempDir dir;
        if (!c.package.empty()) {
            dir.Write(UPGRADE_PACKAGE_UTF8, c.package);
        }
        const Outcome run = RunIn(dir.Path(), Quoted(CLI) + " " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        // Without a line end, find gives npos and substr takes the whole output, so an empty
        // firstLine also requires that nothing was printed.
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.firstLine) << c.name;
        if (c.status != 0) {
            EXPECT_FALSE(run.err.empty()) << c.name;
            // A failure is told in exactly one line, line end included.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << run.err;
        }
        // Holds for the whole table because no row is a successful export; a failed one must not
        // leave a file behind.
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "image.bin")) << c.name;
    }
}

// The first record has checksum 00 where 76 is right: 02 + 10 + AB + CD is 0x18A, hence the "8A"
// in the output. Its two bytes still count, which gives the data start 0x000010 and 8 bytes from
// four records. The record at 0xEB6FFF puts one byte in block 3766 and one at 0xEB7000, which is
// reported but not sent.
TEST(Cli, InfoTextShowsBlocksRangesAndUnsentData) {
    TempDir dir;
    // Blocks 0 and 1 (one record across their boundary), block 3766, and data at 0xEB7000.
    dir.Write("p.hex", ":02001000ABCD00\n" + Rec("020FFF00AAAA") + "\n" + Rec("0200000400EB") +
                           "\n" + Rec("026FFF00BBBB") + "\n" + Rec("02700000CCCC") + "\n" + END);
    const Outcome run = RunIn(dir.Path(), Quoted(CLI) + " info p.hex");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "\n8A\nChecksum error! :: 02 0010 00 ABCD 00\n"
                       "the package is whole: an upgrade can start\n"
                       "package: \"p.hex\"\n"
                       "name: UTF-8\n"
                       "package SHA-256: " +
                           Sha256Of(dir.Path() / "p.hex") +
                           "\n"
                           "blocks to send: 3 (of blocks 0 to 3766)\n"
                           "  0x000000-0x001FFF\n"
                           "  0xEB6000-0xEB6FFF\n"
                           "data: 0x000010-0xEB7001, 8 bytes written\n"
                           "records: data (00) 4, end of file (01) 1, extended segment address "
                           "(02) 0, start segment address (03) 0, extended linear address (04) 1, "
                           "start linear address (05) 0\n"
                           "checksum errors: 1\n"
                           "frames SHA-256: " +
                           FramesSha256Of(dir.Path() / "p.hex") +
                           " (12303 bytes: 3 block writes, then the finishing command)\n"
                           "upgrade time: 37.677 s at least, in the fixed pauses of a run with no "
                           "repeated block\n"
                           "warning: the package holds data at 0xEB7000 or above, which an "
                           "upgrade never sends\n");
}

// Standard output must parse as JSON, so the checksum message that the text form prints there is
// expected on standard error instead.
TEST(Cli, JsonCarriesTheReportAndNothingElse) {
    TempDir dir;
    dir.Write(UPGRADE_PACKAGE_UTF8, ":02001000ABCD00\n" + Rec("020FFF00AAAA") + "\n" + END);
    dir.Write("damaged.hex", ":02001000ABCD76\n:00000006FA\n" + END);
    const Outcome whole = RunIn(dir.Path(), Quoted(CLI) + " info --json");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const nlohmann::json report = nlohmann::json::parse(whole.out);
    EXPECT_EQ(report["outcome"], "Whole");
    EXPECT_EQ(report["status"], "升级中,请耐心等待...");
    EXPECT_EQ(report["blocks"], 2);
    // Ends are inclusive: blocks 0 and 1 of 4096 bytes cover 0 to 8191.
    EXPECT_EQ(report["ranges"], nlohmann::json::parse("[[0,8191]]"));
    EXPECT_EQ(report["checksum_errors"], 1);
    EXPECT_EQ(report["unsent_data"], false);
    EXPECT_EQ(whole.err, "\n8A\nChecksum error! :: 02 0010 00 ABCD 00\n");

    const Outcome damaged = RunIn(dir.Path(), Quoted(CLI) + " info damaged.hex --json");
    EXPECT_EQ(damaged.status, 3);
    const nlohmann::json broken = nlohmann::json::parse(damaged.out);
    EXPECT_EQ(broken["outcome"], "Damaged");
    EXPECT_EQ(broken["status"], "升级包已经损坏,请重新下载");
    // The byte offset of the refused record: the first line is 15 characters and a line feed, so
    // the second starts at 16.
    EXPECT_EQ(broken["stop_offset"], 16);
    // Empty although the record before the damage was good.
    EXPECT_EQ(broken["ranges"].size(), 0u);
    EXPECT_NE(damaged.err.find("line 2"), std::string::npos) << damaged.err;

    const Outcome missing = RunIn(dir.Path(), Quoted(CLI) + " info none.hex --json");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(nlohmann::json::parse(missing.out)["outcome"], "CannotOpen");
}

// The base 0x00FF puts the records at 0xFF0010 and 0xFFFFFE, the latter filling the image's last
// two bytes. The lower-case digits must decode like upper-case ones.
TEST(Cli, ExportWritesTheDecodedImage) {
    TempDir dir;
    dir.Write(UPGRADE_PACKAGE_UTF8,
              ":0200000400FFFB\n" + Rec("02FFFE00ABCD") + "\n" + ":02001000abcd76\n" + END);
    dir.Write("image.bin", "old contents");
    const Outcome run = RunIn(dir.Path(), Quoted(CLI) + " export -o image.bin");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string image = ReadFile(dir.Path() / "image.bin");
    ASSERT_EQ(image.size(), 16777216u);
    EXPECT_EQ(image.substr(0xFF0010, 2), "\xAB\xCD");
    EXPECT_EQ(image.substr(0xFFFFFE, 2), "\xAB\xCD");
    // Four bytes were written and none of them is FF, so every other byte must be the fill value.
    EXPECT_EQ(std::count(image.begin(), image.end(), '\xFF'), 16777216 - 4);

    // The shell returns the status of cmp, the last command in the pipe: 0 means that the piped
    // image equals the file byte for byte.
    const Outcome piped = RunIn(dir.Path(), Quoted(CLI) + " export -o - | cmp - image.bin");
    EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
}

TEST(Cli, ExportKeepsTheOldFileWhenWritingFails) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: a read-only folder does not stop root from writing";
    }
    TempDir dir;
    dir.Write(UPGRADE_PACKAGE_UTF8, END);
    dir.Write("image.bin", "old");
    // Comes after the writes, which need a writable folder. Only the folder is locked, not
    // image.bin, so overwriting that file in place could still succeed; status 7 with the old
    // contents shows that export does not work that way.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
    const Outcome run = RunIn(dir.Path(), Quoted(CLI) + " export -o image.bin");
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(ReadFile(dir.Path() / "image.bin"), "old");
}

} // namespace
