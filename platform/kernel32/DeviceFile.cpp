#include "kernel32/DeviceFile.h"

#include "kernel32/DeviceKernel.h"
#include "kernel32/Kernel32.h"

#include <cerrno>
#include <cstdio>
#include <linux/hidraw.h>
#include <map>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <utility>

namespace {

struct ExclusiveFiles {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, int> holders; // the file -> the descriptor that holds it
};

ExclusiveFiles& exclusiveFiles() {
    static ExclusiveFiles* files = new ExclusiveFiles; // handles may be closed during exit
    return *files;
}

bool DescriptorNames(int fd, dev_t fileSystem, ino_t inode) {
    struct stat info {};
    return fd >= 0 && CurrentDeviceKernel().Fstat(fd, &info) == 0 && info.st_dev == fileSystem &&
           info.st_ino == inode;
}

} // namespace

bool ClaimExclusiveFile(dev_t fileSystem, ino_t inode, int fd) {
    ExclusiveFiles& files = exclusiveFiles();
    std::lock_guard lock(files.mutex);
    auto [holder, claimed] = files.holders.try_emplace({fileSystem, inode}, fd);
    if (claimed) {
        return true;
    }
    if (holder->second != fd && DescriptorNames(holder->second, fileSystem, inode)) {
        return false;
    }
    holder->second = fd;
    return true;
}

void ReleaseExclusiveFile(dev_t fileSystem, ino_t inode, int fd) {
    ExclusiveFiles& files = exclusiveFiles();
    std::lock_guard lock(files.mutex);
    auto holder = files.holders.find({fileSystem, inode});
    if (holder != files.holders.end() && holder->second == fd) {
        files.holders.erase(holder);
    }
}

DeviceFile::DeviceFile(int fd, dev_t fileSystem, ino_t inode, dev_t device, bool exclusive)
    : m_fd(fd), m_fileSystem(fileSystem), m_inode(inode), m_device(device), m_exclusive(exclusive) {
}

DeviceFile::~DeviceFile() {
    Close();
}

void DeviceFile::Close() {
    int fd = m_fd.exchange(-1);
    if (fd < 0) {
        return;
    }
    // Closing the descriptor drops the flock with it.
    if (DescriptorNames(fd, m_fileSystem, m_inode)) {
        CurrentDeviceKernel().Close(fd);
    }
    if (m_exclusive) {
        ReleaseExclusiveFile(m_fileSystem, m_inode, fd);
    }
}

void DeviceFile::Abandon() {
    int fd = m_fd.exchange(-1);
    if (fd >= 0 && m_exclusive) {
        ReleaseExclusiveFile(m_fileSystem, m_inode, fd);
    }
}

bool DeviceFile::NamesItsFile() const {
    return DescriptorNames(m_fd, m_fileSystem, m_inode);
}

bool DeviceFile::DeviceIsPresent() const {
    if (m_device == 0) {
        return true; // a regular file or the like: nothing can be unplugged
    }
    // hidraw wakes its readers with EIO before it removes the node, but it has already marked the
    // device gone: from then on every ioctl on the descriptor answers ENODEV.
    hidraw_devinfo info{};
    if (CurrentDeviceKernel().Ioctl(m_fd, HIDIOCGRAWINFO, &info) < 0 && errno == ENODEV) {
        return false;
    }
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
    if (file && file->NamesItsFile()) {
        return file;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}
