// The Windows device set-up library is the system's own (setupapi.dll); the names below are the
// ones our code shares with the Linux layer.
#pragma once

#include <windows.h>

#include <setupapi.h>

#include <type_traits>

using DeviceInfoSet = std::remove_pointer_t<HDEVINFO>;
inline HDEVINFO const INVALID_DEVICE_INFO_SET = INVALID_HANDLE_VALUE;
// The detail record's size field: the record's fixed part, as 32-bit Windows packs it.
constexpr DWORD DEVICE_INTERFACE_DETAIL_SIZE = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
