#include "hid/Hid.h"
#include "hid/HidrawCall.h"
#include "kernel32/Kernel32.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>

// hidraw's report ioctls already take and give the buffer as Windows does: byte 0 is the report
// number both ways, 0 on a device without report IDs (the USB driver then leaves the 0 out on
// the wire and keeps it in front of what the device answers). Only read() differs; see ReadFile.
namespace {

BOOLEAN Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The length goes into the ioctl number itself, which leaves it 14 bits.
BOOLEAN Get(HANDLE device, unsigned long request, PVOID buffer, ULONG length) {
    if (buffer == nullptr || length == 0 || length > MAX_HIDRAW_REPORT_LENGTH) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return HidrawIoctl(device, request, buffer) >= 0 ? TRUE : FALSE;
}

enum class SetKind { Feature, Output };

// hidraw would send whatever length it is given, and a script that gets away with a short report
// here fails on Windows: the length is the capability record's, as the HID class makes it.
BOOLEAN Set(HANDLE device, SetKind kind, PVOID buffer, ULONG length) {
    if (buffer == nullptr || length == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device, &preparsed)) {
        return FALSE;
    }
    HIDP_CAPS caps{};
    NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) {
        return Fail(ERROR_INVALID_DATA);
    }
    const ULONG reportLength =
        kind == SetKind::Feature ? caps.FeatureReportByteLength : caps.OutputReportByteLength;
    if (reportLength == 0 || length < reportLength || reportLength > MAX_HIDRAW_REPORT_LENGTH) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const unsigned long request =
        kind == SetKind::Feature ? HIDIOCSFEATURE(reportLength) : HIDIOCSOUTPUT(reportLength);
    return HidrawIoctl(device, request, buffer) >= 0 ? TRUE : FALSE;
}

} // namespace

BOOLEAN WINAPI HidD_GetFeature(HANDLE device, PVOID buffer, ULONG length) {
    return Get(device, HIDIOCGFEATURE(length), buffer, length);
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE device, PVOID buffer, ULONG length) {
    return Set(device, SetKind::Feature, buffer, length);
}

BOOLEAN WINAPI HidD_GetInputReport(HANDLE device, PVOID buffer, ULONG length) {
    return Get(device, HIDIOCGINPUT(length), buffer, length);
}

BOOLEAN WINAPI HidD_SetOutputReport(HANDLE device, PVOID buffer, ULONG length) {
    return Set(device, SetKind::Output, buffer, length);
}
