// The Win32 scalar types, constants and error numbers that our code speaks in: on Windows the
// system's own, on Linux the handful that our layers use.
#pragma once

#ifdef _WIN32

#include <windows.h>

#else

// Widths follow the 32-bit Windows ABI the device tools were first written for.
#include <cstddef>
#include <cstdint>

using BOOL = int32_t;
using BOOLEAN = uint8_t; // what hid.dll's calls return
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using UCHAR = uint8_t;
using CHAR = char;
using PVOID = void*;
using LPVOID = void*;
using HANDLE = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using SIZE_T = size_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Calling conventions have no meaning on x86-64 Linux; kept so signatures read as on Windows.
#define WINAPI
#define CALLBACK

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Windows error numbers that the layers report through GetLastError.
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_OUTOFMEMORY = 14,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_IO_DEVICE = 1117,
    ERROR_DEVICE_NOT_CONNECTED = 1167,
    ERROR_GEN_FAILURE = 31,
    ERROR_SEM_TIMEOUT = 121,
    // Device files and the HID layer.
    ERROR_INVALID_FUNCTION = 1,
    ERROR_INVALID_DATA = 13,
    ERROR_WRITE_PROTECT = 19,
    ERROR_HANDLE_EOF = 38,
    ERROR_FILE_EXISTS = 80,
    ERROR_BROKEN_PIPE = 109,
    ERROR_DISK_FULL = 112,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_OPERATION_ABORTED = 995,
    ERROR_NOACCESS = 998,
    ERROR_INVALID_USER_BUFFER = 1784,
};

// Device interface class identifiers (the HID class, for one).
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

#endif
