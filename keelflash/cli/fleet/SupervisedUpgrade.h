// The per-device side of an upgrade of several devices: one device, driven by a supervisor
// through the pipes of FleetProtocol.h.
#pragma once

#include "cli/fleet/FleetProtocol.h"
#include "cli/frame/ExitCode.h"

#include <string>

namespace cli {

// `recordSeed`: the fields of its record line known before the run, which it appends to the
// record file `recordFd` (FLEET_RECORD_FD; on Windows the inherited handle's number); empty for
// no record.
ExitCode RunSupervisedUpgrade(int imageFd, int reportFd, const std::string& recordSeed,
                              int recordFd = FLEET_RECORD_FD);

} // namespace cli
