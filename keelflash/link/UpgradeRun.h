// The fixed shape of an upgrade run: which blocks it visits and the pauses around them.
#pragma once

// Blocks 3766 down to 0 are visited, highest first; blocks above are never sent.
constexpr int FIRST_BLOCK_SENT = 3766;
constexpr int LAST_BLOCK_SENT = 0;
constexpr unsigned BLOCKS_PER_RUN = FIRST_BLOCK_SENT - LAST_BLOCK_SENT + 1; // 3767
constexpr unsigned PAUSE_BEFORE_BLOCK_MS = 10;
constexpr unsigned PAUSE_AFTER_ATTEMPT_MS = 1;
constexpr unsigned MAX_ATTEMPTS = 6;
