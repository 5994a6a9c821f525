// One upgrade run, on a thread of its own.
#pragma once

#include "FlashImage.h"
#include "UpgradeMessages.h"
#include "WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Blocks 3766 down to 0 are visited, highest first; blocks above are never sent.
constexpr int FIRST_BLOCK_SENT = 3766;
constexpr int LAST_BLOCK_SENT = 0;
constexpr unsigned BLOCKS_PER_RUN = FIRST_BLOCK_SENT - LAST_BLOCK_SENT + 1; // 3767
constexpr unsigned PAUSE_BEFORE_BLOCK_MS = 10;
constexpr unsigned PAUSE_AFTER_ATTEMPT_MS = 1;
constexpr unsigned MAX_ATTEMPTS = 6;

// The outcome texts of a run.
constexpr std::u16string_view UPGRADE_SUCCEEDED_TEXT = u"升级成功";
constexpr std::u16string_view UPGRADE_FAILED_TEXT = u"升级失败,请重新升级";

// The worker's own state, process-wide so that it never allocates during a run.
extern uint8_t g_blockData[FLASH_BLOCK_SIZE]; // the decoded current block
extern uint8_t g_attempts;   // attempts for the current block; the finishing command goes on
extern uint8_t g_lastStatus; // LinkStatus of the latest attempt

// Outcome text of the latest run; written by the worker just before WM_UPGRADE_DONE.
extern std::u16string g_upgradeResult;

// Thread procedure. The parameter is the HWND (MessageTarget*) that receives every message of
// the run; the start operation hands it over instead of the worker searching by caption.
DWORD WINAPI UpgradeWorker(LPVOID parameter);
