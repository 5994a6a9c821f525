#include "Hid.h"
#include "HidpCaps.h"
#include "HidrawCall.h"
#include "Kernel32.h"

#include <algorithm>
#include <linux/hidraw.h>
#include <memory>
#include <new>
#include <sys/ioctl.h>
#include <vector>

// What HidD_GetPreparsedData hands out: the capability record of every top-level collection of
// the device's report descriptor, in descriptor order (never empty).
struct HidPreparsedData {
    std::vector<HIDP_CAPS> collections;
};

BOOL HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
    if (preparsedData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *preparsedData = nullptr;
    int size = 0;
    if (HidrawIoctl(device, HIDIOCGRDESCSIZE, &size) < 0)
        return FALSE;
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    descriptor->size = static_cast<__u32>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
    if (HidrawIoctl(device, HIDIOCGRDESC, descriptor.get()) < 0)
        return FALSE;

    auto data = std::unique_ptr<HidPreparsedData>(new (std::nothrow) HidPreparsedData);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    size_t length = std::min<size_t>(descriptor->size, HID_MAX_DESCRIPTOR_SIZE);
    if (!ComputeHidpCaps(descriptor->value, length, data->collections, nullptr) ||
        data->collections.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    *preparsedData = data.release();
    return TRUE;
}

BOOL HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
    if (preparsedData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    delete preparsedData;
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* capabilities) {
    if (preparsedData == nullptr || capabilities == nullptr || preparsedData->collections.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    }
    HIDP_CAPS caps = preparsedData->collections.front();
    for (const HIDP_CAPS& other : preparsedData->collections) {
        caps.InputReportByteLength =
            std::max(caps.InputReportByteLength, other.InputReportByteLength);
        caps.OutputReportByteLength =
            std::max(caps.OutputReportByteLength, other.OutputReportByteLength);
        caps.FeatureReportByteLength =
            std::max(caps.FeatureReportByteLength, other.FeatureReportByteLength);
    }
    *capabilities = caps;
    return HIDP_STATUS_SUCCESS;
}
