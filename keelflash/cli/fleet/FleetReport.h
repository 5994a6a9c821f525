// What a supervisor tells about its device runs: the table at the end, the record lines.
#pragma once

#include "Fleet.h"
#include "UpgradeRecord.h"

#include <string>

struct PackageIdentity {
    std::string path;
    std::string sha256;
    std::string sentSha256;
};

// "升级成功" or "升级失败,请重新升级".
const char* OutcomeText(bool succeeded);

// One line of detail for a run that did not succeed ("block 1500 failed (link status 5)").
std::string RunDetail(const DeviceRun& run);

// The table printed when every run has ended.
std::string RunTable(const std::deque<std::unique_ptr<DeviceRun>>& runs);

RunRecord RecordOf(const DeviceRun& run, const PackageIdentity& package);
