// One ioctl on the hidraw node behind a HANDLE, with the handle checked and the last error set.
#pragma once

#include "wintypes/WinTypes.h"

// The ioctl's non-negative result, or -1 with the last error set (ERROR_INVALID_HANDLE for a
// handle CreateFileA did not hand out or whose descriptor no longer names its node,
// ERROR_DEVICE_NOT_CONNECTED once the device is gone).
int HidrawIoctl(HANDLE device, unsigned long request, void* argument);
