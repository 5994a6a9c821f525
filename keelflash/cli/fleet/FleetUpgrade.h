// keelflash-cli upgrade with several devices (--device given more than once, or --all): the
// package is loaded and checked once, every named device is opened by an upgrade process of its
// own before anything is written to any, and then all run at once.
#pragma once

#include "cli/fleet/FleetProtocol.h"
#include "cli/frame/ExitCode.h"

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace cli {

struct FleetOptions {
    bool all = false;
    std::string record;
    // Set by a supervisor for its per-device processes.
    int supervisedImageFd = -1;
    int supervisedReportFd = -1;
    std::string supervisedRecord; // the record seed; the record file at supervisedRecordFd
    int supervisedRecordFd = FLEET_RECORD_FD; // on Windows the inherited handle's number
};

// --all and --record, and the supervisor's hidden options.
void AddFleetOptions(CLI::App& command, FleetOptions& options);

// What the help says of --device given more than once and of --all.
extern const char* const SEVERAL_DEVICES_HELP;
extern const char* const ALL_DEVICES_HELP;

CommandResult RunFleetUpgrade(const std::string& package, const std::vector<std::string>& devices,
                              const FleetOptions& options);

} // namespace cli
