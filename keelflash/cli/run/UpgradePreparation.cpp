/*
 * Opens the record file, loads the package while its bytes are digested, and fills the identity
 * and summary from the load's report. A failure of the record or the load returns early, so
 * sentSha256 and the summary are set only on success. The text helpers below turn the results into
 * lines for the user.
 */
#include "cli/run/UpgradePreparation.h"

#include "cli/os/ConsoleText.h"
#include "cli/run/UpgradeProgress.h"
#include "digest/UpgradeDigests.h"
#include "fileio/QuotedPath.h"
#include "link/UpgradePace.h"
#include "package/FlashImage.h"
#include "package/PackageStatusText.h"

#include <cstdio>

namespace cli {

fileio::Expected<void> PrepareUpgrade(const std::string& path, const std::string& recordPath,
                                      PreparedUpgrade& prepared) {
    // Opened before the package is read, so an unwritable record ends the command before any
    // loading.
    if (fileio::Expected<void> opened = prepared.record.Open(recordPath); !opened) {
        return Failure(ExitCode::CannotWrite, opened.Failure());
    }
    keelflash::Sha256Thread fileDigest;
    // A stream is read no further than its end record: a writer that holds it open (a FIFO, a
    // serial line) must not hold the upgrade up, so its digest covers what was read.
    prepared.package =
        LoadCommandPackage(path, stdout, &fileDigest, PackageSinkReach::WholeSeekableFile);
    const PackageLoadReport& report = prepared.package.report;
    prepared.identity.path = report.path;
    // Finished before the result is checked, so the identity names the bytes read even when the
    // load failed.
    prepared.identity.sha256 = keelflash::Sha256::Hex(fileDigest.Finish());
    prepared.identity.sha256OfWholeFile = report.readToEnd;
    prepared.identity.bytesRead = report.bytesRead;
    if (report.result != PackageLoadResult::Whole) {
        PrintText(stdout, "%s\n", PackageStatusText(report.result));
        return *prepared.package.failure;
    }
    prepared.identity.sentSha256 =
        keelflash::Sha256::Hex(keelflash::UpgradeFramesSha256(&report.writtenBlocks));
    prepared.summary = SummarizeFlashImage(&report.writtenBlocks);
    std::fflush(stdout);
    return {};
}

std::string BlocksOfPackage(const PreparedUpgrade& prepared) {
    const unsigned blocks = prepared.summary.blocks;
    return std::to_string(blocks) + (blocks == 1 ? " block of " : " blocks of ") +
           fileio::EscapedText(prepared.package.report.path);
}

std::string LeastTime(const FlashImageSummary& summary) {
    // Milliseconds become seconds, which MinutesSeconds rounds: 90,500 ms is 90.5 s and gives
    // "1:31".
    return MinutesSeconds(static_cast<double>(UpgradePauseMs(summary.blocks)) / 1000);
}

std::string UnsentDataWarning(const FlashImageSummary& summary) {
    if (!summary.unsentData) {
        return {};
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "keelflash-cli: warning: the package holds data at 0x%06X or above, which an "
                  "upgrade never sends\n",
                  static_cast<unsigned>(BLOCKS_PER_RUN * FLASH_BLOCK_SIZE));
    return line;
}

} // namespace cli
