/*
 * Models hidraw nodes in memory and answers open, read, ioctl, lock and stat calls from that
 * model, so the layers above can be tested without a device. Constructing the fake puts it in
 * place of the device kernel and the node lister, and destroying it puts the earlier ones back. A
 * test fills in the device that Add returns; a later call goes from descriptor to path to that
 * device. Uevent records are kept apart from open nodes but draw their numbers from the same
 * counter. Failures are told as the kernel's are, by -1 and errno. The functions at the end build
 * report descriptors to give to such devices.
 */
#include "FakeHidraw.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <utility>

namespace {
// Fstat and Stat must agree on this number: minor 3 is device 240:3 in the one and
// /sys/dev/char/240:3 in the other.
constexpr unsigned HIDRAW_MAJOR = 240;
}

// The lister captures this, so the fake has to stay at one address and be destroyed before
// anything lists nodes again without it. An unplugged node is left out of the list but keeps its
// place in m_order.
FakeHidraw::FakeHidraw()
    : m_previousKernel(ReplaceDeviceKernel(this)),
      m_previousLister(ReplaceHidrawNodeLister([this](std::vector<std::string>& nodes) {
          if (listFails) {
              errno = EACCES;
              return false;
          }
          nodes.clear();
          for (const std::string& path : m_order) {
              if (m_devices.at(path).present) {
                  nodes.push_back(path);
              }
          }
          return true;
      })) {}

// Puts back what was in place at construction. If two fakes are alive at once, the later one must
// therefore go first.
FakeHidraw::~FakeHidraw() {
    ReplaceDeviceKernel(m_previousKernel);
    ReplaceHidrawNodeLister(m_previousLister);
}

// The reference stays good while more nodes are added, since a std::map does not move its
// elements. Adding one minor twice would list its path twice over a single device.
FakeHidDevice& FakeHidraw::Add(unsigned minor) {
    std::string path = "/dev/hidraw" + std::to_string(minor);
    m_order.push_back(path);
    FakeHidDevice& device = m_devices[path];
    device.minor = minor;
    return device;
}

// The entry and its open descriptors stay, so calls on a handle opened earlier find a device that
// is gone, not an unknown number. An unknown path throws from at().
void FakeHidraw::Unplug(const std::string& path) {
    m_devices.at(path).present = false;
}

// Gives null for a number that is not an open node. That includes the descriptors of uevent
// records, so Ioctl and Fstat answer EBADF for those.
FakeHidDevice* FakeHidraw::DeviceOf(int fd) {
    auto it = m_open.find(fd);
    return it == m_open.end() ? nullptr : &m_devices.at(it->second);
}

int FakeHidraw::Open(const char* path, int /*flags*/) {
    for (auto& [name, device] : m_devices) {
        std::string uevent =
            "/sys/class/hidraw/hidraw" + std::to_string(device.minor) + "/device/uevent";
        if (uevent == path && device.present) {
            char record[96];
            // Vendor 0xB464 with product 1 gives HID_ID=0003:0000B464:00000001. Reading this needs
            // no right to the node itself: openErrno is not looked at on this path.
            std::snprintf(record, sizeof record, "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\n",
                          device.vendor, device.product);
            // Numbered from the counter even when reuseFd is set, so reading a record on the way
            // does not use up the number meant for the next node.
            int fd = m_nextFd++;
            m_records[fd] = record;
            return fd;
        }
    }
    auto it = m_devices.find(path);
    if (it == m_devices.end()) {
        errno = ENOENT;
        return -1;
    }
    if (!it->second.present) {
        errno = ENODEV;
        return -1;
    }
    if (it->second.openErrno != 0) {
        errno = it->second.openErrno;
        return -1;
    }
    // exchange sets reuseFd back to -1, so the number is given out once and later opens count on
    // from m_nextFd.
    int fd = reuseFd >= 0 ? std::exchange(reuseFd, -1) : m_nextFd++;
    m_open[fd] = path;
    return fd;
}

int FakeHidraw::Close(int fd) {
    if (m_records.erase(fd) != 0) {
        return 0;
    }
    auto it = m_open.find(fd);
    if (it == m_open.end()) {
        errno = EBADF;
        return -1;
    }
    auto lock = m_locks.find(it->second);
    // Only the descriptor that took the lock releases it by closing; closing another one on the
    // same node leaves the lock in place.
    if (lock != m_locks.end() && lock->second == fd) {
        m_locks.erase(lock);
    }
    m_open.erase(it);
    return 0;
}

ssize_t FakeHidraw::Read(int fd, void* buffer, size_t length) {
    // Records are served before the counters below, so reads and readLengths cover device reads
    // alone. What was read is erased from the front, and an exhausted record gives 0, the end of
    // file.
    if (auto record = m_records.find(fd); record != m_records.end()) {
        size_t n = std::min(length, record->second.size());
        std::memcpy(buffer, record->second.data(), n);
        record->second.erase(0, n);
        return static_cast<ssize_t>(n);
    }
    ++reads;
    readLengths.push_back(length);
    FakeHidDevice* device = DeviceOf(fd);
    if (device == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (device->readErrno != 0) {
        // Cleared as it is reported, so the next read goes to the queue again.
        errno = std::exchange(device->readErrno, 0);
        return -1;
    }
    if (!device->present || device->inputQueue.empty()) {
        // An empty queue stands for a device pulled out. The mark lasts: later ioctls and opens
        // fail with ENODEV, and the node drops out of the list.
        device->present = false;
        errno = EIO; // what hidraw answers a reader once its device is gone
        return -1;
    }
    std::vector<uint8_t> report = std::move(device->inputQueue.front());
    device->inputQueue.pop_front();
    // One read takes one report. If the buffer is shorter, the rest of the report is lost, as it
    // has left the queue: {1, 2, 3} read with length 2 gives 1, 2 and nothing later.
    size_t n = std::min(length, report.size());
    std::memcpy(buffer, report.data(), n);
    return static_cast<ssize_t>(n);
}

int FakeHidraw::Ioctl(int fd, unsigned long request, void* argument) {
    // Recorded before the checks, so a request that then fails counts as one that reached the
    // kernel.
    ioctls.push_back(request);
    FakeHidDevice* device = DeviceOf(fd);
    if (device == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (!device->present) {
        errno = ENODEV;
        return -1;
    }
    auto* bytes = static_cast<uint8_t*>(argument);
    // The transfer length travels inside the request number: HIDIOCGFEATURE(9) carries 9 here.
    size_t size = _IOC_SIZE(request);
    // The first byte of the caller's buffer picks the report. A stored {5, 0x11, 0x22} asked for
    // with 9 bytes gives 3, and the other 6 stay as they were.
    auto answer = [&](const std::map<uint8_t, std::vector<uint8_t>>& reports) -> int {
        auto it = reports.find(bytes[0]);
        if (it == reports.end()) {
            errno = EPIPE; // the device stalls a request for a report it does not have
            return -1;
        }
        size_t n = std::min(size, it->second.size());
        std::memcpy(bytes, it->second.data(), n);
        return static_cast<int>(n);
    };
    // Compares the request's number part only, since the same call with another length is another
    // request value; the labels with length 0 thus match any length.
    switch (_IOC_NR(request)) {
    case _IOC_NR(HIDIOCGRDESCSIZE):
        *static_cast<int*>(argument) = static_cast<int>(device->descriptor.size());
        return 0;
    case _IOC_NR(HIDIOCGRDESC): {
        auto* descriptor = static_cast<hidraw_report_descriptor*>(argument);
        // The size is set by the caller, who has to have asked for it first; more than the
        // descriptor holds is refused, not cut.
        if (descriptor->size > HID_MAX_DESCRIPTOR_SIZE ||
            descriptor->size > device->descriptor.size()) {
            errno = EINVAL;
            return -1;
        }
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (descriptor->size > 0) {
            std::memcpy(descriptor->value, device->descriptor.data(), descriptor->size);
        }
        return 0;
    }
    case _IOC_NR(HIDIOCGRAWINFO): {
        auto* info = static_cast<hidraw_devinfo*>(argument);
        info->bustype = 3;
        // The kernel's structure holds signed 16-bit IDs, so 0xB464 is stored as -19356 and the
        // reader has to convert it back to unsigned.
        info->vendor = static_cast<int16_t>(device->vendor);
        info->product = static_cast<int16_t>(device->product);
        return 0;
    }
    case _IOC_NR(HIDIOCGRAWUNIQ(0)): {
        // The count includes the terminating NUL, so a device without a serial number answers 1
        // and not 0.
        size_t n = std::min(size, device->uniq.size() + 1);
        std::memcpy(bytes, device->uniq.c_str(), n);
        return static_cast<int>(n);
    }
    case _IOC_NR(HIDIOCGFEATURE(0)):
        return answer(device->featureReports);
    case _IOC_NR(HIDIOCGINPUT(0)):
        return answer(device->inputReports);
    case _IOC_NR(HIDIOCSFEATURE(0)):
        device->sentFeatures.emplace_back(bytes, bytes + size);
        return static_cast<int>(size);
    case _IOC_NR(HIDIOCSOUTPUT(0)):
        device->sentOutputs.emplace_back(bytes, bytes + size);
        return static_cast<int>(size);
    default:
        errno = ENOTTY;
        return -1;
    }
}

int FakeHidraw::Flock(int fd, int operation) {
    auto it = m_open.find(fd);
    if (it == m_open.end()) {
        errno = EBADF;
        return -1;
    }
    if (operation & LOCK_UN) {
        m_locks.erase(it->second);
        return 0;
    }
    // emplace leaves an existing entry alone, so the first holder keeps the lock and a second
    // descriptor on the node gets EWOULDBLOCK. Locking again on the holding descriptor succeeds.
    // Shared and exclusive requests are treated alike.
    auto [lock, inserted] = m_locks.emplace(it->second, fd);
    if (!inserted && lock->second != fd) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return 0;
}

int FakeHidraw::Fstat(int fd, struct stat* info) {
    FakeHidDevice* device = DeviceOf(fd);
    if (device == nullptr) {
        errno = EBADF;
        return -1;
    }
    *info = {};
    info->st_mode = S_IFCHR | 0600;
    info->st_dev = 5;
    // Inode and device number both follow from the minor, so two opens of one node look the same
    // and different nodes differ. An unplugged node still answers, as its descriptor is still
    // open.
    info->st_ino = 100 + device->minor;
    info->st_rdev = makedev(HIDRAW_MAJOR, device->minor);
    return 0;
}

int FakeHidraw::Stat(const char* path, struct stat* info) {
    for (auto& [name, device] : m_devices) {
        char sysfs[64];
        std::snprintf(sysfs, sizeof sysfs, "/sys/dev/char/%u:%u", HIDRAW_MAJOR, device.minor);
        // A node is found by its /dev path or by its sysfs device path, and by neither once
        // unplugged, which sets it apart from a node that merely had a failed transfer.
        if ((name == path || std::strcmp(sysfs, path) == 0) && device.present) {
            *info = {};
            info->st_mode = S_IFDIR | 0755;
            return 0;
        }
    }
    errno = ENOENT;
    return -1;
}

// The maximum of 255 takes the two-byte form 0x26, 0xFF, 0x00, because a single 0xFF would read as
// -1. With an inputPayload of 63 the longest input report is 64 bytes, ID included.
std::vector<uint8_t> VendorDescriptor(uint8_t inputPayload) {
    return {
        0x06, 0x00, 0xFF,                                       // Usage Page (vendor 0xFF00)
        0x09, 0x01,                                             // Usage (1)
        0xA1, 0x01,                                             // Collection (Application)
        0x15, 0x00, 0x26, 0xFF, 0x00,                           //   Logical Minimum 0, Maximum 255
        0x75, 0x08,                                             //   Report Size 8
        0x85, 0x01, 0x09, 0x02, 0x95, inputPayload, 0x81, 0x02, // ID 1 input
        0x85, 0x02, 0x09, 0x03, 0x95, inputPayload, 0x81, 0x02, // ID 2 input
        0x85, 0x05, 0x09, 0x04, 0x95, 0x08,         0xB1, 0x02, // ID 5 feature, 8 bytes
        0xC0,                                                   // End Collection
    };
}

// Report Size and the logical range are global items and hold until changed, so only the ID
// (0x85), the usage and the count (0x95) are given again for each report.
std::vector<uint8_t> MixedLengthDescriptor() {
    return {
        0x06, 0x00, 0xFF,                               // Usage Page (vendor 0xFF00)
        0x09, 0x01,                                     // Usage (1)
        0xA1, 0x01,                                     // Collection (Application)
        0x15, 0x00, 0x26, 0xFF, 0x00,                   //   Logical Minimum 0, Maximum 255
        0x75, 0x08,                                     //   Report Size 8
        0x85, 0x01, 0x09, 0x02, 0x95, 0x3F, 0x81, 0x02, //   ID 1 input, 63 bytes
        0x85, 0x02, 0x09, 0x03, 0x95, 0x07, 0x81, 0x02, //   ID 2 input, 7 bytes
        0x85, 0x03, 0x09, 0x04, 0x95, 0x07, 0x91, 0x02, //   ID 3 output, 7 bytes
        0x85, 0x05, 0x09, 0x05, 0x95, 0x08, 0xB1, 0x02, //   ID 5 feature, 8 bytes
        0xC0,                                           // End Collection
    };
}

// With no 0x85 item the reports have no ID. The count of 8 is given once and holds for all three,
// whereas a usage is used up by the item it precedes and is given for each.
std::vector<uint8_t> UnnumberedDescriptor() {
    return {
        0x06, 0x00, 0xFF,             // Usage Page (vendor 0xFF00)
        0x09, 0x01,                   // Usage (1)
        0xA1, 0x01,                   // Collection (Application)
        0x15, 0x00, 0x26, 0xFF, 0x00, //   Logical Minimum 0, Maximum 255
        0x75, 0x08, 0x95, 0x08,       //   Report Size 8, Report Count 8
        0x09, 0x02, 0x81, 0x02,       //   Input
        0x09, 0x03, 0x91, 0x02,       //   Output
        0x09, 0x04, 0xB1, 0x02,       //   Feature
        0xC0,                         // End Collection
    };
}

std::vector<uint8_t> FeatureOnlyDescriptor() {
    return {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
        0x00, 0x75, 0x08, 0x85, 0x05, 0x95, 0x02, 0x09, 0x04, 0xB1, 0x02, // ID 5 feature, 2 bytes
        0xC0,
    };
}
