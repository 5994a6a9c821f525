// Win32 kernel services as our programs use them, on Linux.
#pragma once

#include "WinTypes.h"

// Last error, per thread, as on Windows.
DWORD GetLastError();
void SetLastError(DWORD error);

// Closes any handle that this layer handed out (a thread, a device file).
// An unknown value closes nothing and fails with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE handle);

// ---- Threads and Sleep ----------------------------------------------------------------------

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID);

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

// Starts start(parameter) on a new thread at once and returns its handle (null on failure, with
// the last error set). Security attributes are accepted and ignored; a stack size of 0 takes the
// default. CREATE_SUSPENDED is not supported (ERROR_NOT_SUPPORTED). threadId, when not null,
// receives a process-unique nonzero id. CloseHandle on the handle never waits for the thread:
// the thread runs on to its end, whoever still holds or has closed its handle.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD* threadId);

// Pauses the calling thread for at least ms milliseconds on the installed sleep clock
// (SleepClock.h); Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD ms);
