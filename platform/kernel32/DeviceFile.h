// An open device file: the object behind a HANDLE from CreateFileA. The HID layer reaches the
// file descriptor through it, so that a HANDLE this layer did not hand out is never used.
#pragma once

#include "kernel32/KernelObject.h"
#include "wintypes/WinTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

// How reads on a device file deliver what they read.
struct DeviceReadFraming {
    // A hidraw node: one input report per read, handed over as Windows' HID class driver does.
    // Otherwise a plain file or device, read as it is.
    bool hidNode = false;
    // The node's input reports carry a Report ID; without one, read() leaves out the ID byte 0
    // that Windows puts first.
    bool numbered = true;
    // The node's InputReportByteLength (ID byte included): the least a read may ask for.
    DWORD reportByteLength = 0;
};

class DeviceFile final : public KernelObject {
public:
    DeviceFile(int fd, dev_t fileSystem, ino_t inode, dev_t device, bool exclusive);
    ~DeviceFile() override;

    // Closes the descriptor, unless it has come to name another file (see NamesItsFile).
    void Close() override;
    void Abandon() override;

    int Descriptor() const { return m_fd; }

    // Whether the descriptor still stands for the file that was opened. A script can close it
    // behind this layer's back (os.close) and the kernel then gives its number to the next file
    // that anyone opens: reading, or closing, that file in its place must never happen.
    bool NamesItsFile() const;

    // Sets the last error for a call on this file that failed with errno error. A hidraw node
    // whose device has been unplugged answers EIO to reads; that is ERROR_DEVICE_NOT_CONNECTED,
    // as on Windows, so a script can tell a gone device from a transfer error.
    void SetLastErrorFromErrno(int error) const;

    // Whether the device node still stands for a present device.
    bool DeviceIsPresent() const;

    // How reads on this file are framed, asked of the kernel at the first read and kept. False
    // with the last error set when a hidraw node's descriptor cannot be read (a gone device) or
    // does not parse (ERROR_INVALID_DATA).
    bool ReadFraming(DeviceReadFraming& framing);

private:
    std::atomic<int> m_fd;
    dev_t m_fileSystem;
    ino_t m_inode;
    dev_t m_device;
    bool m_exclusive;
    std::mutex m_framingMutex;
    std::optional<DeviceReadFraming> m_framing;
};

// The device file that handle names (shared, so a racing CloseHandle cannot free it under the
// caller), or null with ERROR_INVALID_HANDLE set: also when its descriptor no longer names the
// file it was opened on.
std::shared_ptr<DeviceFile> FindDeviceFile(HANDLE handle);

// The process-local half of exclusive opens: flock alone would let a second open of the same
// file in this process succeed on file systems that emulate flock with record locks. A claim
// whose holder's descriptor no longer names the file (closed behind this layer's back, which
// also dropped its flock) passes to the new claimant.
bool ClaimExclusiveFile(dev_t fileSystem, ino_t inode, int fd);
void ReleaseExclusiveFile(dev_t fileSystem, ino_t inode, int fd);
