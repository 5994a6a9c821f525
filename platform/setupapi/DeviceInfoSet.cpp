/*
 * Answers the HID interface enumeration calls from a list of hidraw node paths taken once, when
 * the set is created. SetupDiGetClassDevsA allocates the set, SetupDiEnumDeviceInterfaces hands
 * out an index into it, and SetupDiGetDeviceInterfaceDetailA turns that index back into a path.
 * The caller owns the set until SetupDiDestroyDeviceInfoList deletes it. Failures show in the
 * return value, with the reason in the last error.
 */
#include "hid/Hid.h"
#include "kernel32/Kernel32.h"
#include "setupapi/HidrawNodes.h"
#include "setupapi/SetupApi.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

struct DeviceInfoSet {
    GUID classGuid;
    std::vector<std::string> paths;
};

namespace {

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, void* /*window*/,
                              DWORD flags) {
    constexpr DWORD WANTED = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
    if (classGuid == nullptr || enumerator != nullptr || (flags & WANTED) != WANTED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_DEVICE_INFO_SET;
    }
    auto* set = new (std::nothrow) DeviceInfoSet{*classGuid, {}};
    if (set == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_DEVICE_INFO_SET;
    }
    GUID hid;
    HidD_GetHidGuid(&hid);
    // A set for another class keeps its empty path list, so its enumeration ends at index 0
    // instead of failing here.
    if (SameGuid(*classGuid, hid)) {
        // ListWithUdev keeps a nonzero errno when udev_new fails, so a value left by an earlier
        // call would be reported as the cause.
        errno = 0;
        if (!ListHidrawNodes(set->paths)) {
            // errno is read before the delete and the last error set after it, so that freeing the
            // set can disturb neither.
            DWORD error = Win32ErrorFromErrno(errno);
            delete set;
            SetLastError(error);
            return INVALID_DEVICE_INFO_SET;
        }
    }
    return set;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, const GUID* classGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData) {
    if (set == nullptr || set == INVALID_DEVICE_INFO_SET) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (deviceInfo != nullptr || classGuid == nullptr || interfaceData == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    // A class other than the set's own ends the enumeration like an index past the last path.
    if (!SameGuid(*classGuid, set->classGuid) || memberIndex >= set->paths.size()) {
        return Fail(ERROR_NO_MORE_ITEMS);
    }
    interfaceData->InterfaceClassGuid = set->classGuid;
    interfaceData->Flags = 0x1; // SPINT_ACTIVE
    // The detail call finds the path by this index alone, so the record belongs with the set that
    // filled it.
    interfaceData->Reserved = memberIndex;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfo) {
    if (set == nullptr || set == INVALID_DEVICE_INFO_SET) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (interfaceData == nullptr || deviceInfo != nullptr ||
        interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        interfaceData->Reserved >= set->paths.size()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::string& path = set->paths[interfaceData->Reserved];
    // Counted from the offset of DevicePath, not the record's padded size: "/dev/hidraw3" needs 4
    // + 12 + 1 = 17 bytes.
    size_t needed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1;
    // Stored before the detail record is looked at, so a caller learns the size even from a call
    // that then fails.
    if (requiredSize != nullptr) {
        *requiredSize = static_cast<DWORD>(needed);
    }
    if (detail == nullptr) {
        return Fail(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    }
    if (detail->cbSize != DEVICE_INTERFACE_DETAIL_SIZE) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    if (detailSize < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The path runs on past the declared one-character array, into the block the caller sized.
    char* out =
        reinterpret_cast<char*>(detail) + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    std::memcpy(out, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (set == nullptr || set == INVALID_DEVICE_INFO_SET) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    delete set;
    return TRUE;
}
