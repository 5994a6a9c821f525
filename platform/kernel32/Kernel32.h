// Win32 kernel services as our programs use them, on Linux.
#pragma once

#include "WinTypes.h"

// Last error, per thread, as on Windows.
DWORD GetLastError();
void SetLastError(DWORD error);

// Closes any handle that this layer handed out (a thread, a device file).
// An unknown value closes nothing and fails with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE handle);
