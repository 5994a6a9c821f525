// How one device's run ended, as the run in this process works it out and as a device process
// reports it to its supervisor.
#pragma once

#include "cli/frame/ExitCode.h"
#include "cli/record/RunOutcome.h"
#include "link/UpgradeRun.h"

namespace cli {

struct RunEnd {
    RunOutcome outcome = RunOutcome::Failed;
    unsigned steps = 0;      // blocks dealt with (written or blank), 3766 downwards
    unsigned blocksSent = 0; // blocks with data the device took
    unsigned lastStatus = 0; // link status of the latest attempt (0 when it succeeded)
    int failedBlock = -1;    // the block the run ended at, -1 when none did
    bool flashKept = true;   // false: the emulated device's flash could not be saved
    bool operator==(const RunEnd&) const = default;

    ExitCode Code() const {
        return outcome == RunOutcome::Succeeded ? ExitCode::Done : ExitCode::UpgradeFailed;
    }
};

// The blocks with data among the first `steps` blocks a run visits (3766 downwards).
unsigned BlocksSentIn(unsigned steps);

// The block a run that dealt with `steps` blocks ended at; -1 after the last.
constexpr int BlockAfter(unsigned steps) {
    return steps >= BLOCKS_PER_RUN ? -1 : FIRST_BLOCK_SENT - static_cast<int>(steps);
}

} // namespace cli
