#include "kernel32/DeviceFile.h"
#include "kernel32/DeviceKernel.h"
#include "kernel32/Kernel32.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, DWORD* bytesRead, LPOVERLAPPED overlapped) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    std::shared_ptr<DeviceFile> device = FindDeviceFile(file);
    if (!device) {
        return FALSE;
    }
    if (overlapped != nullptr || (buffer == nullptr && length != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DeviceReadFraming framing;
    if (!device->ReadFraming(framing)) {
        return FALSE;
    }
    auto* at = static_cast<uint8_t*>(buffer);
    size_t asked = length;
    if (framing.hidNode) {
        // Windows refuses a buffer that cannot hold a whole report before it takes one off the
        // queue; hidraw would cut the report short and throw the rest away. A zero-length read
        // would still take a report, too.
        if (length == 0 || length < framing.reportByteLength) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        // Without report IDs, hidraw hands over the report's data alone: the ID byte 0 that
        // Windows puts first (and counts in InputReportByteLength) goes in front of it.
        if (!framing.numbered) {
            ++at;
            --asked;
        }
    } else if (length == 0) {
        return TRUE;
    }
    ssize_t got = CurrentDeviceKernel().Read(device->Descriptor(), at, asked);
    if (got < 0) {
        device->SetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (at != buffer) {
        static_cast<uint8_t*>(buffer)[0] = 0;
        ++got;
    }
    // Windows hands over every input report at the node's InputReportByteLength, its unused end
    // zero, where hidraw gives a shorter report of a device whose reports differ in length as it
    // is. The buffer holds that length (checked above).
    if (framing.hidNode && static_cast<DWORD>(got) < framing.reportByteLength) {
        std::memset(static_cast<uint8_t*>(buffer) + got, 0,
                    framing.reportByteLength - static_cast<DWORD>(got));
        got = static_cast<ssize_t>(framing.reportByteLength);
    }
    if (bytesRead != nullptr) {
        *bytesRead = static_cast<DWORD>(got);
    }
    return TRUE;
}
