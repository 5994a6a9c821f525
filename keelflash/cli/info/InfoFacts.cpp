/*
 * Works out the facts about a loaded package from its report. The name is examined for every load,
 * the frames, pauses and warnings only for a whole package, and the file digest whenever the file
 * was read to its end. FormatText builds the warning lines.
 */
#include "cli/info/InfoFacts.h"

#include "cli/os/PackageLookup.h"
#include "digest/UpgradeDigests.h"
#include "link/CommandFrames.h"
#include "link/UpgradePace.h"
#include "package/FlashImage.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace cli {

// The index is the record type itself, so the order must not change: entry 4 is type 04.
const char* const RECORD_TYPE_NAMES[6] = {"data",
                                          "end_of_file",
                                          "extended_segment_address",
                                          "start_segment_address",
                                          "extended_linear_address",
                                          "start_linear_address"};

// vsnprintf cuts longer text at 511 bytes and still ends it with a null, so a long line is
// shortened, not overrun.
std::string FormatText(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return line;
}

namespace {

// 3767 blocks of 4096 bytes give this address; blocks from here up are outside an upgrade's run.
constexpr uint32_t FIRST_UNSENT_ADDRESS = BLOCKS_PER_RUN * FLASH_BLOCK_SIZE; // 0xEB7000

// Where the data of an extended linear address above 0x00FF went: only its low byte places it.
std::string FoldedWarning(const FoldedData& folded) {
    // For example, extended address 0x0123 places data meant for 0x01230000 at 0x230000.
    std::string text = FormatText(
        "extended linear address 0x%04" PRIX32 " is folded onto the 16 MiB device: data "
        "meant for 0x%08" PRIX64 "-0x%08" PRIX64 " lands at 0x%06" PRIX32 "-0x%06" PRIX32,
        folded.extendedAddress, folded.intendedFirst, folded.intendedLast, folded.landsFirst,
        folded.landsLast);
    if (folded.landsFirst < FLASH_BLOCK_SIZE) {
        text += ", in block 0, the boot block";
    }
    // landsLast is the last byte itself, not one past it. A range from 0xEB6FF0 to 0xEB700F is in
    // part never sent; one that starts at 0xEB7000 is never sent at all.
    if (folded.landsLast >= FIRST_UNSENT_ADDRESS) {
        text +=
            folded.landsFirst >= FIRST_UNSENT_ADDRESS ? " (never sent)" : " (in part never sent)";
    }
    return text;
}

// What only a whole package has: the blocks an upgrade sends, their frames, the warnings.
void GatherWholePackageFacts(const PackageLoadReport& report, InfoFacts& facts) {
    unsigned sent = 0;
    std::bitset<4096> sentBlocks;
    // This call also fills in sent and sentBlocks, so it must come before the summary, the byte
    // count and the pauses below.
    facts.framesSha256 = keelflash::Sha256::Hex(
        keelflash::UpgradeFramesSha256(&report.writtenBlocks, &sent, &sentBlocks));
    facts.summary = SummarizeSentBlocks(sentBlocks, &report.writtenBlocks);
    // Each frame counts one byte beyond its length, the finishing one included: two sent blocks
    // make three frames and three extra bytes. With no block sent, the finishing frame's bytes
    // remain.
    facts.frameBytes = uint64_t{sent} * (BLOCK_FRAME_LENGTH + 1) + FINISH_FRAME_LENGTH + 1;
    facts.upgradePauseMs = UpgradePauseMs(sent);

    if (facts.summary.blocks == 0) {
        facts.warnings.push_back("no block would be sent: an upgrade of this package sends only "
                                 "the finishing command");
    }
    if (facts.summary.unsentData) {
        facts.warnings.push_back(FormatText("the package holds data at 0x%06X or above, which an "
                                            "upgrade never sends",
                                            FIRST_UNSENT_ADDRESS));
    }
    for (const FoldedData& folded : report.folded) {
        facts.warnings.push_back(FoldedWarning(folded));
    }
    // report.folded lists only some of the folded data when there is much of it; the rest is known
    // by its count alone.
    if (report.foldedMore != 0) {
        facts.warnings.push_back(FormatText("%" PRIu64 " more data records of extended linear "
                                            "addresses above 0x00FF are folded as well",
                                            report.foldedMore));
    }
}

} // namespace

InfoFacts GatherInfoFacts(const CommandPackage& package, keelflash::Sha256Thread& fileDigest) {
    const PackageLoadReport& report = package.report;
    InfoFacts facts;
    facts.name = PackageNameFormOf(report.path);
    // Set after the line above, which replaces the whole form and would clear it.
    facts.name.lookup = PackageLookupOf(report.path, package.fixedName);
    if (report.result == PackageLoadResult::Whole) {
        GatherWholePackageFacts(report, facts);
    }
    // Tested apart from the result, so a damaged package that was read to its end still gets a
    // digest. A file read in part gets none, since the digest would not be the file's.
    if (report.readToEnd) {
        facts.packageSha256 = keelflash::Sha256::Hex(fileDigest.Finish());
    }
    return facts;
}

} // namespace cli
