#include "DeviceFile.h"
#include "DeviceKernel.h"
#include "Kernel32.h"

#include <cerrno>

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
    // A zero-length read on hidraw would still take a report off the queue and throw it away.
    if (length == 0)
        return TRUE;
    ssize_t got = CurrentDeviceKernel().Read(device->Descriptor(), buffer, length);
    if (got < 0) {
        device->SetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (bytesRead != nullptr)
        *bytesRead = static_cast<DWORD>(got);
    return TRUE;
}
