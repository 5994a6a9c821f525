/*
 * Lists the present HID interfaces, opens each one and hands it to the visitor, whose verdict
 * decides who closes the handle and whether the walk goes on. An interface that fails at a step
 * before the visit is passed over, and a refused open is first offered to TellOfUnreachableNode.
 * The device set and the detail blocks are owned by smart pointers, so every way out releases
 * them; the device handle is a plain one and is closed by hand.
 */
#include "hostlink/HidInterfaceWalk.h"

#include "hostlink/UnreachableNode.h"
#include "kernel32/Kernel32.h"
#include "setupapi/SetupApi.h"

#include <cstring>
#include <memory>

namespace {

struct DeviceInfoSetCloser {
    void operator()(DeviceInfoSet* set) const { SetupDiDestroyDeviceInfoList(set); }
};

struct LocalBlockFree {
    void operator()(void* block) const { LocalFree(block); }
};

using DetailRecord = std::unique_ptr<SP_DEVICE_INTERFACE_DETAIL_DATA_A, LocalBlockFree>;

// The path of the interface the record names, or null (skip the interface).
DetailRecord ReadDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData) {
    DWORD required = 0;
    // This first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
    // leaving the needed size in `required`. Another outcome gives no size to allocate.
    SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &required, nullptr);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return nullptr;
    }
    DetailRecord detail(
        static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(LocalAlloc(LMEM_ZEROINIT, required)));
    if (!detail) {
        return nullptr;
    }
    // The set-up library wants the size of the fixed structure here, not that of the allocated
    // block, which also holds the path.
    detail->cbSize = DEVICE_INTERFACE_DETAIL_SIZE;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail.get(), required, nullptr,
                                          nullptr)) {
        return nullptr;
    }
    return detail;
}

} // namespace

bool WalkHidInterfaces(const HidInterfaceVisitor& visit) {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO rawSet =
        SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (rawSet == INVALID_DEVICE_INFO_SET) {
        return false;
    }
    std::unique_ptr<DeviceInfoSet, DeviceInfoSetCloser> set(rawSet);

    SP_DEVICE_INTERFACE_DATA interfaceData;
    std::memset(&interfaceData, 0, sizeof interfaceData);
    interfaceData.cbSize = sizeof interfaceData;

    bool familyRefused = false;
    DWORD consecutiveErrors = 0;
    for (DWORD index = 0; index < MAX_INTERFACE_INDEX; ++index) {
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidGuid, index, &interfaceData)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                break;
            }
            // The record would still describe an earlier interface and list it twice.
            if (++consecutiveErrors >= MAX_CONSECUTIVE_ENUMERATION_ERRORS) {
                break;
            }
            continue;
        }
        // Only failures in a row count: 63 of them followed by one success start again from zero.
        consecutiveErrors = 0;

        DetailRecord detail = ReadDetail(set.get(), interfaceData);
        if (!detail) {
            continue;
        }
        const char* path = detail->DevicePath;
        HANDLE device =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            if (TellOfUnreachableNode(path, GetLastError())) {
                familyRefused = true;
            }
            continue;
        }
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!HidD_GetAttributes(device, &attributes)) {
            CloseHandle(device);
            continue;
        }
        WalkVerdict verdict = visit(device, path, attributes);
        if (verdict == WalkVerdict::Keep) {
            // The handle is deliberately left open, as it now belongs to the visitor.
            return true;
        }
        CloseHandle(device);
        if (verdict == WalkVerdict::Stop) {
            break;
        }
    }
    // A caller that found nothing can tell a device it may not open from no device at all.
    if (familyRefused) {
        // Reached after Stop as well as at the end of the list, so a refusal met before the
        // visitor stopped still counts. Keep has returned earlier and skips this.
        SetLastError(ERROR_ACCESS_DENIED);
    }
    return true;
}
