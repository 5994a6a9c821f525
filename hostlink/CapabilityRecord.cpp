/*
 * Reads the record in two steps, the preparsed data and then the capabilities in it, and zeroes
 * the caller's structure before the first and after a failed second, so no stale field survives.
 */
#include "hostlink/CapabilityRecord.h"

#include "kernel32/Kernel32.h"

#include <cstring>

bool ReadCapabilityRecord(HANDLE device, HIDP_CAPS& caps) {
    std::memset(&caps, 0, sizeof caps);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device, &preparsed)) {
        return false;
    }
    NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    // Releasing the preparsed data must not overwrite the reason the query failed.
    DWORD error = GetLastError();
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) {
        std::memset(&caps, 0, sizeof caps);
        SetLastError(error);
        return false;
    }
    return true;
}
