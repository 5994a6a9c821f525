// What a supervisor tells about its device runs: the table at the end, the record lines.
#pragma once

#include "cli/fleet/Fleet.h"
#include "cli/record/UpgradeRecord.h"

#include <string>

namespace cli {

// One line of detail for a run that did not succeed ("block 1500 failed (link status 5)").
std::string RunDetail(const DeviceRun& run);

// The table printed when every run has ended.
std::string RunTable(const std::deque<std::unique_ptr<DeviceRun>>& runs);

RunRecord RecordOf(const DeviceRun& run, const PackageIdentity& package);

} // namespace cli
