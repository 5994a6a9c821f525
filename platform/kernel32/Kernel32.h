// Win32 kernel services as our programs use them: on Windows the system's own, on Linux this
// layer's.
#pragma once

#ifdef _WIN32

// The system's own, with one addition that the program's code sees as on Linux: every Sleep runs on
// the installed sleep clock (SleepClock.h), whose real form is the system's Sleep, so that tests
// can put in a virtual clock.
#include <windows.h>

#include "kernel32/SleepClock.h"

inline void SleepOnInstalledClock(DWORD ms) {
    CurrentSleepClock().Pause(ms);
}

// The system's Sleep stays reachable as (Sleep)(ms) or ::Sleep inside the clock itself.
#define Sleep(ms) SleepOnInstalledClock(ms)

#else

#include "wintypes/WinTypes.h"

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
// the last error set). Security attributes are accepted and ignored; a stack size below the
// default (0 included) takes the default. CREATE_SUSPENDED is not supported
// (ERROR_NOT_SUPPORTED). threadId, when not null, receives a process-unique nonzero id.
// CloseHandle on the handle never waits for the thread: the thread runs on to its end, whoever
// still holds or has closed its handle.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* threadId);

// Pauses the calling thread for at least ms milliseconds on the installed sleep clock
// (SleepClock.h); Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD ms);

// ---- Device files, local memory, error numbers -----------------------------------------------

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// Opens an existing file or device node (/dev/hidrawN) and returns its file descriptor as the
// HANDLE value, or INVALID_HANDLE_VALUE with the last error set. Share mode 0 takes the file
// exclusively: another open of it from this process or any process that honours flock fails with
// ERROR_SHARING_VIOLATION until the handle is closed. Only OPEN_EXISTING, no template and flags
// 0 or FILE_ATTRIBUTE_NORMAL are supported (otherwise ERROR_INVALID_PARAMETER); security
// attributes are accepted and ignored.
HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Synchronous read. On a hidraw node, one whole input report per call as Windows delivers it
// (byte 0 the report ID, 0 for a device whose descriptor declares none) and always
// InputReportByteLength bytes long, a shorter report's end zero-filled, waiting until one
// arrives; a length of 0 or one shorter than the node's InputReportByteLength fails with
// ERROR_INVALID_USER_BUFFER and takes no report. On other files a length of 0 returns TRUE with
// 0 bytes read at once. Overlapped reads are not supported (ERROR_INVALID_PARAMETER). A device
// that has gone away fails with ERROR_DEVICE_NOT_CONNECTED; a handle whose descriptor was closed
// behind this layer's back, with ERROR_INVALID_HANDLE.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, DWORD* bytesRead, LPOVERLAPPED overlapped);

using HLOCAL = void*;
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;

// Fixed blocks from the C heap; LMEM_ZEROINIT zero-fills. Null with ERROR_NOT_ENOUGH_MEMORY when
// the heap has no room; other flags fail with ERROR_INVALID_PARAMETER. LocalFree returns null.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

// The Windows error number that means what errno means, from the one table that every layer
// reports through (for example ENOENT 2, EACCES 5, ENODEV 1167; unknown values 31).
DWORD Win32ErrorFromErrno(int error);

#endif
