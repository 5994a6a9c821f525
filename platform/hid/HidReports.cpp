#include "Hid.h"
#include "HidrawCall.h"
#include "Kernel32.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>

namespace {

// The length goes into the ioctl number itself, which leaves it 14 bits.
BOOL Transfer(HANDLE device, unsigned long request, PVOID buffer, ULONG length) {
    if (buffer == nullptr || length == 0 || length > kMaxHidrawReportLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return HidrawIoctl(device, request, buffer) >= 0 ? TRUE : FALSE;
}

} // namespace

BOOL HidD_GetFeature(HANDLE device, PVOID buffer, ULONG length) {
    return Transfer(device, HIDIOCGFEATURE(length), buffer, length);
}

BOOL HidD_SetFeature(HANDLE device, PVOID buffer, ULONG length) {
    return Transfer(device, HIDIOCSFEATURE(length), buffer, length);
}

BOOL HidD_GetInputReport(HANDLE device, PVOID buffer, ULONG length) {
    return Transfer(device, HIDIOCGINPUT(length), buffer, length);
}

BOOL HidD_SetOutputReport(HANDLE device, PVOID buffer, ULONG length) {
    return Transfer(device, HIDIOCSOUTPUT(length), buffer, length);
}
