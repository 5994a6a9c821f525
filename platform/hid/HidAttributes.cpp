#include "hid/Hid.h"
#include "hid/HidrawCall.h"
#include "kernel32/Kernel32.h"
#include "text/Utf16.h"

#include <algorithm>
#include <linux/hidraw.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>

BOOLEAN WINAPI HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) {
    if (attributes == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    hidraw_devinfo info{};
    if (HidrawIoctl(device, HIDIOCGRAWINFO, &info) < 0) {
        return FALSE;
    }
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = static_cast<USHORT>(info.vendor);
    attributes->ProductID = static_cast<USHORT>(info.product);
    // hidraw does not pass on the device's release number.
    attributes->VersionNumber = 0;
    return TRUE;
}

BOOLEAN WINAPI HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength) {
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The kernel keeps at most 64 bytes of uniq; the extra byte guarantees the NUL.
    char uniq[256] = {};
    if (HidrawIoctl(device, HIDIOCGRAWUNIQ(sizeof uniq - 1), uniq) < 0) {
        return FALSE;
    }
    std::string_view text(uniq);
    if (text.empty()) {
        // Windows answers a device without a serial number string this way too.
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Windows hands it out NUL-terminated; a buffer without room for all of it and the NUL is
    // left untouched.
    const std::u16string serial = text::Utf16Of(text);
    if (serial.size() + 1 > bufferLength / sizeof(char16_t)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(serial.begin(), serial.end(), static_cast<char16_t*>(buffer));
    static_cast<char16_t*>(buffer)[serial.size()] = u'\0';
    return TRUE;
}
