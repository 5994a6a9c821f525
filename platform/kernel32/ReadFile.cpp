#include "DeviceFile.h"
#include "DeviceKernel.h"
#include "Kernel32.h"

#include <cerrno>
#include <cstdint>

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, DWORD* bytesRead, LPOVERLAPPED overlapped) {
    if (bytesRead != nullptr)
        *bytesRead = 0;
    std::shared_ptr<DeviceFile> device = FindDeviceFile(file);
    if (!device)
        return FALSE;
    if (overlapped != nullptr || (buffer == nullptr && length != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DeviceReadFraming framing;
    if (!device->ReadFraming(framing))
        return FALSE;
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
    if (bytesRead != nullptr)
        *bytesRead = static_cast<DWORD>(got);
    return TRUE;
}
