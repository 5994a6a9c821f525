// The Windows device set-up library (setupapi.dll): on Windows the system's own, on Linux this
// layer over udev's list of hidraw nodes.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <setupapi.h>

#include <type_traits>

// The names that our code shares with the Linux layer.
using DeviceInfoSet = std::remove_pointer_t<HDEVINFO>;
inline HDEVINFO const INVALID_DEVICE_INFO_SET = INVALID_HANDLE_VALUE;
// The detail record's size field: the record's fixed part, as 32-bit Windows packs it.
constexpr DWORD DEVICE_INTERFACE_DETAIL_SIZE = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);

#else

// setupapi.dll's calls as the module uses them: the present HID device interfaces, one per hidraw
// node, whose paths are the nodes' paths (/dev/hidrawN).
#include "wintypes/WinTypes.h"

constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

struct DeviceInfoSet;
using HDEVINFO = DeviceInfoSet*;
inline HDEVINFO const INVALID_DEVICE_INFO_SET = reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE);

// Laid out as on 32-bit Windows, whose callers set cbSize to 28.
struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    DWORD Reserved; // the interface's index in its set
};
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);

// The path follows the 32-bit size field; 32-bit Windows callers set cbSize to 5.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
};
constexpr DWORD DEVICE_INTERFACE_DETAIL_SIZE = 5;

struct SP_DEVINFO_DATA;

// A snapshot of the present hidraw nodes, in the kernel's numbering order, when classGuid is the
// HID class and flags hold DIGCF_PRESENT | DIGCF_DEVICEINTERFACE; an empty set for other classes.
// enumerator must be null. INVALID_DEVICE_INFO_SET with the last error when the nodes cannot be
// listed. window is ignored.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, void* window,
                              DWORD flags);

// TRUE with the record filled for interface memberIndex; FALSE with ERROR_NO_MORE_ITEMS past the
// last one. deviceInfo must be null.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, const GUID* classGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);

// With no detail record: FALSE, ERROR_INSUFFICIENT_BUFFER and the size the record needs. With a
// record of that size (cbSize 5): TRUE and the NUL-terminated path in DevicePath.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfo);

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

#endif
