#include "kernel32/DeviceKernel.h"

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class LinuxKernel final : public DeviceKernel {
public:
    int Open(const char* path, int flags) override { return ::open(path, flags); }
    int Close(int fd) override { return ::close(fd); }
    ssize_t Read(int fd, void* buffer, size_t length) override {
        return ::read(fd, buffer, length);
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        return ::ioctl(fd, request, argument);
    }
    int Flock(int fd, int operation) override { return ::flock(fd, operation); }
    int Fstat(int fd, struct stat* info) override { return ::fstat(fd, info); }
    int Stat(const char* path, struct stat* info) override { return ::stat(path, info); }
};

LinuxKernel g_linuxKernel;
std::atomic<DeviceKernel*> g_kernel{&g_linuxKernel};

} // namespace

DeviceKernel& CurrentDeviceKernel() {
    return *g_kernel.load();
}

DeviceKernel* ReplaceDeviceKernel(DeviceKernel* kernel) {
    DeviceKernel* previous = g_kernel.exchange(kernel ? kernel : &g_linuxKernel);
    return previous == &g_linuxKernel ? nullptr : previous;
}
