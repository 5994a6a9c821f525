// One upgrade run, on a thread of its own.
#pragma once

#include "UpgradeMessages.h"
#include "WinTypes.h"

#include <string>

// Outcome text of the latest run; written by the worker just before WM_UPGRADE_DONE.
extern std::u16string g_upgradeResult;

// Thread procedure. The parameter is the HWND (MessageTarget*) that receives every message of
// the run; the start operation hands it over instead of the worker searching by caption.
DWORD WINAPI UpgradeWorker(LPVOID parameter);
