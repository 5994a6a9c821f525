// One upgrade run, on a thread of its own.
#pragma once

#include "link/UpgradeMessages.h"
#include "link/UpgradeRun.h"
#include "package/FlashImage.h"
#include "wintypes/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
