#include "hid/HidrawCall.h"

#include "kernel32/DeviceFile.h"
#include "kernel32/DeviceKernel.h"

#include <cerrno>

int HidrawIoctl(HANDLE device, unsigned long request, void* argument) {
    std::shared_ptr<DeviceFile> file = FindDeviceFile(device);
    if (!file) {
        return -1;
    }
    int result = CurrentDeviceKernel().Ioctl(file->Descriptor(), request, argument);
    if (result < 0) {
        file->SetLastErrorFromErrno(errno);
    }
    return result;
}
