// hidraw nodes of the test's own making, answering at the device-kernel seam (with their sysfs
// uevent records, /sys/class/hidraw/hidrawN/device/uevent) and listed through the node-lister
// seam, so that the layers and the module run unchanged above them.
#pragma once

#include "kernel32/DeviceKernel.h"
#include "setupapi/HidrawNodes.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct FakeHidDevice {
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string uniq;                // the serial number as the kernel keeps it (UTF-8)
    std::vector<uint8_t> descriptor; // the report descriptor
    // What successive reads deliver: a report, or (when empty) EIO once the queue runs dry,
    // after which the device counts as unplugged.
    std::deque<std::vector<uint8_t>> inputQueue;
    std::map<uint8_t, std::vector<uint8_t>> featureReports; // by report ID, ID byte first
    std::map<uint8_t, std::vector<uint8_t>> inputReports;
    std::vector<std::vector<uint8_t>> sentFeatures;
    std::vector<std::vector<uint8_t>> sentOutputs;
    int readErrno = 0; // when set, the next read fails with it (the device stays present)
    int openErrno = 0; // when set, every open of the node fails with it (EACCES: no rights)
    bool present = true;
    unsigned minor = 0;
};

class FakeHidraw final : public DeviceKernel {
public:
    FakeHidraw();
    ~FakeHidraw() override;

    // Adds /dev/hidraw<minor>; nodes are listed in the order added.
    FakeHidDevice& Add(unsigned minor);
    FakeHidDevice& Device(const std::string& path) { return m_devices.at(path); }
    void Unplug(const std::string& path);

    std::vector<unsigned long> ioctls; // every request that reached the kernel
    size_t reads = 0;
    std::vector<size_t> readLengths; // the length of every read that reached the kernel
    // The number the next Open hands out, as the kernel gives the lowest free one (-1: a fresh
    // number each time).
    int reuseFd = -1;
    bool listFails = false; // the node list cannot be obtained (EACCES)

    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buffer, size_t length) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    int Flock(int fd, int operation) override;
    int Fstat(int fd, struct stat* info) override;
    int Stat(const char* path, struct stat* info) override;

private:
    FakeHidDevice* DeviceOf(int fd);

    // Open sysfs records (the nodes' uevent files): what is left to read of each.
    std::map<int, std::string> m_records;
    std::map<std::string, FakeHidDevice> m_devices;
    std::vector<std::string> m_order;
    std::map<int, std::string> m_open;
    std::map<std::string, int> m_locks;
    int m_nextFd = 1000;
    DeviceKernel* m_previousKernel;
    HidrawNodeLister m_previousLister;
};

// A vendor-defined collection: input reports ID 1 and 2 of inputPayload bytes each, and feature
// report ID 5 of 8 bytes, so InputReportByteLength is inputPayload + 1.
std::vector<uint8_t> VendorDescriptor(uint8_t inputPayload);

// A vendor-defined collection whose reports of each kind have lengths of their own: input ID 1 of
// 63 bytes and ID 2 of 7, output ID 3 of 7 and feature ID 5 of 8, so InputReportByteLength 64,
// OutputReportByteLength 8 and FeatureReportByteLength 9.
std::vector<uint8_t> MixedLengthDescriptor();

// A vendor-defined collection that declares no report IDs: one input, one output and one feature
// report of 8 bytes each (9 with Windows' ID byte 0).
std::vector<uint8_t> UnnumberedDescriptor();

// A vendor-defined collection with a 2-byte feature report (ID 5) and no input report at all.
std::vector<uint8_t> FeatureOnlyDescriptor();
