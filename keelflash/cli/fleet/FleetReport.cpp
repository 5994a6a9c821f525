/*
 * Puts finished runs into words: a reason, a table for people and a record for the record file.
 * RunDetail supplies the reason to both RunTable and RecordOf, and all three go by
 * DeviceRun::Outcome rather than by the outcome the process reported. They need the exit status
 * and end times that Fleet sets when it reaps a run, so they are for runs that have ended.
 */
#include "cli/fleet/FleetReport.h"

#include "cli/run/UpgradeProgress.h"
#include "fileio/QuotedPath.h"
#include "fileio/TextColumns.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace cli {

// The first cause that applies wins: a refusal, then a requested stop, a failed block, the flash
// not kept, and last the bare exit status. Empty means success.
std::string RunDetail(const DeviceRun& run) {
    if (!run.refusal.empty()) {
        return run.refusal;
    }
    if (run.Outcome() == RunOutcome::Succeeded) {
        return {};
    }
    if (run.stopRequested) {
        return "stopped after " + std::to_string(run.steps) + " of " +
               std::to_string(BLOCKS_PER_RUN) + " blocks";
    }
    // Until the done report, end holds only progress counts, so its failed block and status say
    // nothing yet. A negative block means that none failed.
    if (run.end.failedBlock >= 0 && run.reportedDone) {
        return "block " + std::to_string(run.end.failedBlock) + " failed (link status " +
               std::to_string(run.end.lastStatus) + ")";
    }
    // A reported success gets this far only when the exit status was not 0, as Outcome would
    // otherwise have been Succeeded.
    if (run.reportedDone && (run.end.outcome == RunOutcome::Succeeded || !run.end.flashKept)) {
        return "the device's flash could not be kept (exit status " +
               std::to_string(run.exitStatus) + ")";
    }
    return "the upgrade process ended with status " + std::to_string(run.exitStatus);
}

std::string RunTable(const std::deque<std::unique_ptr<DeviceRun>>& runs) {
    // A device's setting and serial escaped in place, and padded by the columns they take.
    std::vector<std::pair<std::string, std::string>> names;
    // Both headings, DEVICE and SERIAL, are 6 columns wide, so shorter names still line up under
    // them.
    size_t deviceWidth = 6, serialWidth = 6;
    for (const auto& run : runs) {
        names.emplace_back(fileio::EscapedText(run->target.setting),
                           run->target.serial.empty() ? "-"
                                                      : fileio::EscapedText(run->target.serial));
        deviceWidth = std::max(deviceWidth, fileio::DisplayWidth(names.back().first));
        serialWidth = std::max(serialWidth, fileio::DisplayWidth(names.back().second));
    }
    std::string table = fileio::PaddedToColumns("DEVICE", deviceWidth) + "  " +
                        fileio::PaddedToColumns("SERIAL", serialWidth) +
                        "  OUTCOME               BLOCKS SENT   TIME  DETAIL\n";
    for (size_t i = 0; i < runs.size(); ++i) {
        const DeviceRun& run = *runs[i];
        const bool ok = run.Outcome() == RunOutcome::Succeeded;
        char numbers[64];
        // 11 is the width of the BLOCKS SENT heading; the two spaces and 5 columns after it end
        // the time under the last letter of TIME.
        std::snprintf(numbers, sizeof numbers, "%11u  %5s", run.end.blocksSent,
                      MinutesSeconds(run.Seconds()).c_str());
        // The outcome texts are 4 and 10 characters wide on a terminal (two columns each).
        std::string outcome = OutcomeText(run.Outcome());
        outcome += std::string(ok ? 14 : 3, ' ');
        const std::string detail = fileio::ShownLine(RunDetail(run));
        table += fileio::PaddedToColumns(names[i].first, deviceWidth);
        table += "  ";
        table += fileio::PaddedToColumns(names[i].second, serialWidth);
        table += "  ";
        table += outcome;
        table += numbers;
        if (!detail.empty()) {
            table += "  ";
            table += detail;
        }
        table += '\n';
    }
    return table;
}

RunRecord RecordOf(const DeviceRun& run, const PackageIdentity& package) {
    RunRecord record;
    // A run that never started has no start time, so its record starts and ends at the same
    // moment.
    record.started = run.started ? run.startedAt : run.endedAt;
    record.ended = run.endedAt;
    record.device = run.target.setting;
    record.serial = run.target.serial;
    record.vendor = run.target.vendor;
    record.product = run.target.product;
    record.package = package;
    record.end = run.end;
    // Replaces the process's own word: a reported success with exit status 1 is recorded as
    // Failed.
    record.end.outcome = run.Outcome();
    record.exitStatus = run.exitStatus;
    record.reason = run.refusal.empty() ? run.abortedWhy : run.refusal;
    // A process that ended without its end told no link status and no block it ended at.
    record.endKnown = run.reportedDone;
    // The process died mid-run, so neither refusal nor abort explains it; the reason becomes, for
    // example, "the upgrade process ended with status 9".
    if (run.started && !run.reportedDone) {
        record.reason = RunDetail(run);
    }
    return record;
}

} // namespace cli
