// The Windows HID library (hid.dll): on Windows the system's own, on Linux this layer over
// hidraw.
#pragma once

#ifdef _WIN32

#include <windows.h>

// MinGW-w64's HID headers declare C functions without saying so to C++.
extern "C" {
#include <hidsdi.h>
}

#else

// hid.dll's calls as the module uses them, over hidraw nodes, with hid.dll's own types (BOOLEAN,
// the Windows API calling convention), so that code taking their addresses builds for both.
// Handles come from CreateFileA on a node's path. Every BOOLEAN call sets the last error on
// failure.
#include "hidparser/HidpCaps.h"
#include "wintypes/WinTypes.h"

#include <cstdint>

struct HIDD_ATTRIBUTES {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};

using NTSTATUS = int32_t;
constexpr NTSTATUS HIDP_STATUS_SUCCESS = 0x00110000;
constexpr NTSTATUS HIDP_STATUS_INVALID_PREPARSED_DATA = static_cast<NTSTATUS>(0xC0110001);

struct HidPreparsedData;
using PHIDP_PREPARSED_DATA = HidPreparsedData*;

// hidraw's report ioctls carry the length in 14 bits.
constexpr DWORD MAX_HIDRAW_REPORT_LENGTH = 16383;

void WINAPI HidD_GetHidGuid(GUID* hidGuid);

// Vendor, product and version from the kernel (HIDIOCGRAWINFO). Size is set to the record's size.
BOOLEAN WINAPI HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes);

// The device's serial number as the kernel reports it (HIDIOCGRAWUNIQ), UTF-8 turned into
// NUL-terminated UTF-16 in buffer (bufferLength bytes). A device without one fails with
// ERROR_INVALID_DATA; text that does not fit fails with ERROR_INSUFFICIENT_BUFFER.
BOOLEAN WINAPI HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength);

// Report transfers over the control channel. byte 0 of the buffer is the report ID. A length of
// 0 and a null buffer fail with ERROR_INVALID_PARAMETER before any call reaches the kernel, and
// so do get lengths above MAX_HIDRAW_REPORT_LENGTH.
//
// The set calls take the report's length from the node's capability record, as Windows' HID
// class does: a buffer shorter than FeatureReportByteLength (OutputReportByteLength) fails with
// ERROR_INVALID_PARAMETER, a longer one is cut to it, and a node that declares no such report
// takes none. The get calls pass the length on: a longer buffer gets the report and zeros after
// it, a shorter one the report's first bytes.
BOOLEAN WINAPI HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);
BOOLEAN WINAPI HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);
BOOLEAN WINAPI HidD_GetInputReport(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);
BOOLEAN WINAPI HidD_SetOutputReport(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);

// The parsed report descriptor of the device (HIDIOCGRDESCSIZE, HIDIOCGRDESC). A descriptor that
// does not parse fails with ERROR_INVALID_DATA. Release with HidD_FreePreparsedData.
BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData);
BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);

// The capability record of the node. A hidraw node carries every top-level collection of its
// descriptor, so the record is the first collection's, with the three report lengths raised to
// the longest of any collection: a buffer of InputReportByteLength then holds every report that
// a read on the node can deliver. Fails with HIDP_STATUS_INVALID_PREPARSED_DATA (and the last
// error ERROR_INVALID_DATA) on null data.
NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* capabilities);

#endif
