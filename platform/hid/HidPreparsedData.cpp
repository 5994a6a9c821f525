#include "hid/Hid.h"
#include "hidparser/HidpCaps.h"
#include "kernel32/DeviceFile.h"
#include "kernel32/HidrawReportDescriptor.h"
#include "kernel32/Kernel32.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

// What HidD_GetPreparsedData hands out: the capability record of every top-level collection of
// the device's report descriptor, in descriptor order (never empty).
struct HidPreparsedData {
    std::vector<HIDP_CAPS> collections;
};

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
    if (preparsedData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *preparsedData = nullptr;
    std::shared_ptr<DeviceFile> file = FindDeviceFile(device);
    if (!file) {
        return FALSE;
    }
    std::vector<uint8_t> descriptor;
    if (int error = ReadHidrawReportDescriptor(file->Descriptor(), descriptor); error != 0) {
        file->SetLastErrorFromErrno(error);
        return FALSE;
    }

    auto data = std::unique_ptr<HidPreparsedData>(new (std::nothrow) HidPreparsedData);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (!ComputeHidpCaps(descriptor.data(), descriptor.size(), data->collections, nullptr) ||
        data->collections.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    *preparsedData = data.release();
    return TRUE;
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
    if (preparsedData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    delete preparsedData;
    return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* capabilities) {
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
