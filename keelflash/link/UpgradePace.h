// How long an upgrade takes in its fixed pauses alone: the device's own time for each frame
// comes on top, so this is the least a successful run with no repeated block can take.
#pragma once

#include "link/FrameExchange.h"
#include "link/UpgradeRun.h"

#include <cstdint>

// blocksSent: the blocks among 0 to 3766 that hold data. Every visited block waits before it;
// every block write that succeeds at once ends in its exchange's pause and the attempt's pause;
// the finishing command that succeeds at once ends in its exchange's pause.
constexpr uint64_t UpgradePauseMs(unsigned blocksSent) {
    return uint64_t{BLOCKS_PER_RUN} * PAUSE_BEFORE_BLOCK_MS +
           uint64_t{blocksSent} * (EXCHANGE_PAUSE_MS + PAUSE_AFTER_ATTEMPT_MS) + EXCHANGE_PAUSE_MS;
}
