// The few kernel calls that device files and the HID layer make, behind one replaceable object,
// so that tests can stand in for hidraw nodes without the layers above behaving any differently.
// Every call has the kernel's own contract: -1 with errno set on failure.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

class DeviceKernel {
public:
    virtual ~DeviceKernel() = default;
    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t length) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual int Flock(int fd, int operation) = 0;
    virtual int Fstat(int fd, struct stat* info) = 0;
    virtual int Stat(const char* path, struct stat* info) = 0;
};

// The kernel in use: the real one unless a test installed another.
DeviceKernel& CurrentDeviceKernel();

// Installs kernel (null: the real one again) and returns the one it replaces. For tests; not
// meant to be switched while device files are open.
DeviceKernel* ReplaceDeviceKernel(DeviceKernel* kernel);
