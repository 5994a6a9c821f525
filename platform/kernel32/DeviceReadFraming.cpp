#include "kernel32/DeviceFile.h"

#include "hidparser/InputReportFraming.h"
#include "kernel32/HidrawReportDescriptor.h"
#include "kernel32/Kernel32.h"

#include <cerrno>
#include <vector>

bool DeviceFile::ReadFraming(DeviceReadFraming& framing) {
    std::lock_guard lock(m_framingMutex);
    if (!m_framing) {
        DeviceReadFraming found;
        // Only a character device can be a hidraw node; anything that does not answer hidraw's
        // descriptor ioctl is read as it is.
        std::vector<uint8_t> descriptor;
        int error = m_device == 0 ? ENOTTY : ReadHidrawReportDescriptor(m_fd, descriptor);
        if (error == 0) {
            InputReportFraming input;
            if (!DescribeInputReportFraming(descriptor.data(), descriptor.size(), input, nullptr)) {
                SetLastError(ERROR_INVALID_DATA);
                return false;
            }
            found.hidNode = true;
            found.numbered = input.numbered;
            found.reportByteLength = input.reportByteLength;
        } else if (error != ENOTTY && error != EINVAL) {
            SetLastErrorFromErrno(error);
            return false;
        }
        m_framing = found;
    }
    framing = *m_framing;
    return true;
}
