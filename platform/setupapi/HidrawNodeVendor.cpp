/*
 * Finds a hidraw node's vendor number in its sysfs uevent text, without opening the node itself.
 * HidrawNodeVendor derives the sysfs path from the node's last path component and reads the text
 * through the current device kernel; VendorOfUevent then picks out the number. vendor is written
 * only on success.
 */
#include "kernel32/DeviceKernel.h"
#include "setupapi/HidrawNodes.h"

#include <cstdlib>
#include <fcntl.h>
#include <string_view>

namespace {

// HID_ID=BUS:VENDOR:PRODUCT, each in hexadecimal (0003:0000B464:00000001).
bool VendorOfUevent(std::string_view text, unsigned& vendor) {
    constexpr std::string_view KEY = "HID_ID=";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.starts_with(KEY)) {
            continue;
        }
        size_t first = line.find(':');
        size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        // A distance below 2 means an empty field, which strtoul would turn into vendor 0 without
        // complaint.
        if (second == std::string_view::npos || second - first < 2) {
            return false;
        }
        std::string field(line.substr(first + 1, second - first - 1));
        char* rest = nullptr;
        unsigned long value = std::strtoul(field.c_str(), &rest, 16);
        // The whole field must be hexadecimal and fit 16 bits: 0000B464 gives 0xB464, while
        // 00010000 is refused.
        if (*rest != '\0' || value > 0xFFFF) {
            return false;
        }
        vendor = static_cast<unsigned>(value);
        return true;
    }
    return false;
}

} // namespace

bool HidrawNodeVendor(const std::string& node, unsigned& vendor) {
    const std::string name = node.substr(node.find_last_of('/') + 1);
    // These names would lead the path below away from a node's own directory.
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    DeviceKernel& kernel = CurrentDeviceKernel();
    const std::string uevent = "/sys/class/hidraw/" + name + "/device/uevent";
    int fd = kernel.Open(uevent.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string text;
    char chunk[512];
    // The size is tested before each read, so the text stays under 8192 + 512 bytes; a read error
    // ends the loop as the end of the file does.
    for (ssize_t got; text.size() < 8192 && (got = kernel.Read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(got));
    }
    kernel.Close(fd);
    return VendorOfUevent(text, vendor);
}
