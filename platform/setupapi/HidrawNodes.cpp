/*
 * Lists hidraw device nodes through an installed lister, or through udev when none is installed.
 * ListHidrawNodes makes that choice on each call, and ReplaceHidrawNodeLister changes it; both
 * reach g_lister under g_listerMutex.
 */
#include "setupapi/HidrawNodes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libudev.h>
#include <memory>
#include <mutex>

namespace {

// Lets unique_ptr drop the udev references on every return path.
struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
};

// The number after "hidraw", so that nodes sort as the kernel numbered them.
unsigned long NodeNumber(const std::string& path) {
    // With no non-digit, npos + 1 wraps to 0 and the whole text is the number; with no digits at
    // the end the result is 0.
    size_t digits = path.find_last_not_of("0123456789");
    return digits + 1 < path.size() ? std::strtoul(path.c_str() + digits + 1, nullptr, 10) : 0;
}

// udev reads sysfs itself, so this works without a udev daemon (as in a bare VM).
bool ListWithUdev(std::vector<std::string>& nodes) {
    nodes.clear();
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) {
        errno = errno ? errno : ENOMEM;
        return false;
    }
    std::unique_ptr<udev_enumerate, UdevDeleter> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration) {
        errno = ENOMEM;
        return false;
    }
    int result = udev_enumerate_add_match_subsystem(enumeration.get(), "hidraw");
    if (result >= 0) {
        result = udev_enumerate_scan_devices(enumeration.get());
    }
    if (result < 0) {
        // udev returns a negated errno value, so -ENOMEM becomes ENOMEM.
        errno = -result;
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        udev_device* device =
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry));
        if (device == nullptr) {
            continue; // gone between the scan and now
        }
        // The string belongs to the device, so it is copied into nodes before the reference is
        // dropped.
        if (const char* node = udev_device_get_devnode(device)) {
            nodes.emplace_back(node);
        }
        udev_device_unref(device);
    }
    // Compared as text, hidraw10 would come before hidraw2.
    std::stable_sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return NodeNumber(a) < NodeNumber(b);
    });
    return true;
}

std::mutex g_listerMutex;
HidrawNodeLister g_lister;

} // namespace

bool ListHidrawNodes(std::vector<std::string>& nodes) {
    // The lister is copied under the lock and called outside it, so a lister that itself calls
    // ReplaceHidrawNodeLister does not deadlock.
    HidrawNodeLister lister;
    {
        std::lock_guard lock(g_listerMutex);
        lister = g_lister;
    }
    return lister ? lister(nodes) : ListWithUdev(nodes);
}

HidrawNodeLister ReplaceHidrawNodeLister(HidrawNodeLister lister) {
    std::lock_guard lock(g_listerMutex);
    // After the swap the parameter holds the previous lister, which is what the caller gets back.
    std::swap(g_lister, lister);
    return lister;
}
