#include "DeviceFile.h"

#include "DeviceKernel.h"
#include "Kernel32.h"

#include <cerrno>
#include <cstdio>
#include <linux/hidraw.h>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <utility>

namespace {

struct ExclusiveFiles {
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> held;
};

ExclusiveFiles& exclusiveFiles() {
    static ExclusiveFiles* files = new ExclusiveFiles; // handles may be closed during exit
    return *files;
}

} // namespace

bool ClaimExclusiveFile(dev_t fileSystem, ino_t inode) {
    ExclusiveFiles& files = exclusiveFiles();
    std::lock_guard lock(files.mutex);
    return files.held.insert({fileSystem, inode}).second;
}

void ReleaseExclusiveFile(dev_t fileSystem, ino_t inode) {
    ExclusiveFiles& files = exclusiveFiles();
    std::lock_guard lock(files.mutex);
    files.held.erase({fileSystem, inode});
}

DeviceFile::DeviceFile(int fd, dev_t fileSystem, ino_t inode, dev_t device, bool exclusive)
    : m_fd(fd), m_fileSystem(fileSystem), m_inode(inode), m_device(device), m_exclusive(exclusive) {
}

DeviceFile::~DeviceFile() {
    Close();
}

void DeviceFile::Close() {
    if (m_fd < 0)
        return;
    // Closing the descriptor drops the flock with it.
    CurrentDeviceKernel().Close(m_fd);
    m_fd = -1;
    if (m_exclusive)
        ReleaseExclusiveFile(m_fileSystem, m_inode);
}

bool DeviceFile::DeviceIsPresent() const {
    if (m_device == 0)
        return true; // a regular file or the like: nothing can be unplugged
    // hidraw wakes its readers with EIO before it removes the node, but it has already marked the
    // device gone: from then on every ioctl on the descriptor answers ENODEV.
    hidraw_devinfo info{};
    if (CurrentDeviceKernel().Ioctl(m_fd, HIDIOCGRAWINFO, &info) < 0 && errno == ENODEV)
        return false;
    // Other character devices: the kernel removes the sysfs entry when the device goes away,
    // whether or not anything tidies up /dev.
    char sysfsPath[64];
    std::snprintf(sysfsPath, sizeof sysfsPath, "/sys/dev/char/%u:%u", major(m_device),
                  minor(m_device));
    struct stat entry {};
    return CurrentDeviceKernel().Stat(sysfsPath, &entry) == 0;
}

void DeviceFile::SetLastErrorFromErrno(int error) const {
    if ((error == EIO || error == ENODEV || error == ENXIO) && !DeviceIsPresent()) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return;
    }
    SetLastError(Win32ErrorFromErrno(error));
}

std::shared_ptr<DeviceFile> FindDeviceFile(HANDLE handle) {
    std::shared_ptr<DeviceFile> file =
        std::dynamic_pointer_cast<DeviceFile>(handle_table::Share(handle));
    if (file && file->Descriptor() >= 0)
        return file;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}
