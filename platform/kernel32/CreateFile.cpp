#include "kernel32/DeviceFile.h"
#include "kernel32/DeviceKernel.h"
#include "kernel32/Kernel32.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>

namespace {

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

int OpenFlags(DWORD desiredAccess) {
    bool read = (desiredAccess & GENERIC_READ) != 0;
    bool write = (desiredAccess & GENERIC_WRITE) != 0;
    int mode = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    // No O_NONBLOCK: reads on the handle wait for a report, as Windows' synchronous handles do.
    return mode | O_CLOEXEC | O_NOCTTY;
}

} // namespace

HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    if (path == nullptr || creationDisposition != OPEN_EXISTING || templateFile != nullptr ||
        (flagsAndAttributes != 0 && flagsAndAttributes != FILE_ATTRIBUTE_NORMAL)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }

    DeviceKernel& kernel = CurrentDeviceKernel();
    int fd = kernel.Open(path, OpenFlags(desiredAccess));
    if (fd < 0) {
        return Fail(Win32ErrorFromErrno(errno));
    }

    struct stat info {};
    if (kernel.Fstat(fd, &info) != 0) {
        DWORD error = Win32ErrorFromErrno(errno);
        kernel.Close(fd);
        return Fail(error);
    }

    // The kernel hands out the lowest free number: a handle of this layer that still has it was
    // closed behind its back, and must let go of it before anything here trusts the table.
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
    handle_table::Abandon(handle);

    bool exclusive = shareMode == 0;
    if (exclusive) {
        if (!ClaimExclusiveFile(info.st_dev, info.st_ino, fd)) {
            kernel.Close(fd);
            return Fail(ERROR_SHARING_VIOLATION);
        }
        if (kernel.Flock(fd, LOCK_EX | LOCK_NB) != 0) {
            DWORD error = Win32ErrorFromErrno(errno);
            kernel.Close(fd);
            ReleaseExclusiveFile(info.st_dev, info.st_ino, fd);
            return Fail(error);
        }
    }

    dev_t device = S_ISCHR(info.st_mode) ? info.st_rdev : 0;
    handle_table::Insert(
        handle, std::make_unique<DeviceFile>(fd, info.st_dev, info.st_ino, device, exclusive));
    return handle;
}
