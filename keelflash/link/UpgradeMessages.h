// The two private messages from the upgrade worker to the window that watches the run.
#pragma once

#include "user32/User32.h"

constexpr UINT WM_UPGRADE_STEP = WM_USER + 1001; // 2025: one block dealt with
constexpr UINT WM_UPGRADE_DONE = WM_USER + 1002; // 2026: the run has ended; see g_upgradeResult
