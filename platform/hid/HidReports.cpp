#include "Hid.h"
#include "HidrawCall.h"
#include "Kernel32.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>

// hidraw's report ioctls already take and give the buffer as Windows does: byte 0 is the report
// number both ways, 0 on a device without report IDs (the USB driver then leaves the 0 out on
// the wire and keeps it in front of what the device answers). Only read() differs; see ReadFile.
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
