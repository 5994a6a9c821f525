// An open device file: the object behind a HANDLE from CreateFileA. The HID layer reaches the
// file descriptor through it, so that a HANDLE this layer did not hand out is never used.
#pragma once

#include "KernelObject.h"
#include "WinTypes.h"

#include <memory>
#include <sys/types.h>

class DeviceFile final : public KernelObject {
public:
    DeviceFile(int fd, dev_t fileSystem, ino_t inode, dev_t device, bool exclusive);
    ~DeviceFile() override;

    void Close() override;

    int Descriptor() const { return m_fd; }

    // Sets the last error for a call on this file that failed with errno error. A hidraw node
    // whose device has been unplugged answers EIO to reads; that is ERROR_DEVICE_NOT_CONNECTED,
    // as on Windows, so a script can tell a gone device from a transfer error.
    void SetLastErrorFromErrno(int error) const;

    // Whether the device node still stands for a present device.
    bool DeviceIsPresent() const;

private:
    int m_fd;
    dev_t m_fileSystem;
    ino_t m_inode;
    dev_t m_device;
    bool m_exclusive;
};

// The device file that handle names (shared, so a racing CloseHandle cannot free it under the
// caller), or null with ERROR_INVALID_HANDLE set.
std::shared_ptr<DeviceFile> FindDeviceFile(HANDLE handle);

// The process-local half of exclusive opens: flock alone would let a second open of the same
// file in this process succeed on file systems that emulate flock with record locks.
bool ClaimExclusiveFile(dev_t fileSystem, ino_t inode);
void ReleaseExclusiveFile(dev_t fileSystem, ino_t inode);
