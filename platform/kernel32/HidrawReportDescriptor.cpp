#include "kernel32/HidrawReportDescriptor.h"

#include "kernel32/DeviceKernel.h"

#include <algorithm>
#include <cerrno>
#include <linux/hidraw.h>
#include <memory>
#include <sys/ioctl.h>

int ReadHidrawReportDescriptor(int fd, std::vector<uint8_t>& descriptor) {
    descriptor.clear();
    DeviceKernel& kernel = CurrentDeviceKernel();
    int size = 0;
    if (kernel.Ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) {
        return errno;
    }
    auto record = std::make_unique<hidraw_report_descriptor>();
    record->size = static_cast<__u32>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
    if (kernel.Ioctl(fd, HIDIOCGRDESC, record.get()) < 0) {
        return errno;
    }
    size_t length = std::min<size_t>(record->size, HID_MAX_DESCRIPTOR_SIZE);
    descriptor.assign(record->value, record->value + length);
    return 0;
}
