/*
 * Keeps the --device choice for the whole process and words the library's status codes.
 * ApplyDeviceOption has to run before DeviceSetting or a listing relies on the choice; until then
 * the environment variable decides.
 */
#include "cli/frame/DeviceOption.h"

#include "orvusb/OrvUSBDevAdvExt.h"

#include <cstdlib>

namespace cli {

namespace {
std::optional<std::string> g_device; // the --device applied
} // namespace

void ApplyDeviceOption(const std::string& device) {
    // An option not given arrives as an empty string and must leave ORVUSB_DEVICE in force.
    if (device.empty()) {
        return;
    }
    g_device = device;
    OrvUSBAdvExt_SetDevice(device.c_str());
}

std::optional<std::string> DeviceSetting() {
    if (g_device) {
        return g_device;
    }
    const char* setting = std::getenv("ORVUSB_DEVICE");
    // A variable that is set but empty gives an empty string, not nullopt, so it stays distinct
    // from an unset one.
    return setting != nullptr ? std::optional<std::string>(setting) : std::nullopt;
}

const char* DeviceStatusPhrase(int status) {
    switch (status) {
    case ORVUSB_EXT_OK:
        return "ready";
    case ORVUSB_EXT_NONE_FOUND:
        return "no device found";
    case ORVUSB_EXT_SEVERAL_FOUND:
        return "several devices found; choose one with --device as keelflash-cli devices "
               "shows it";
    case ORVUSB_EXT_NO_PERMISSION:
#ifdef _WIN32
        return "no permission to open the device (close other programs that use it, or bind it "
               "to WinUSB again, see the README)";
#else
        return "no permission to open the device (install the udev rule, see the README)";
#endif
    case ORVUSB_EXT_BAD_DEVICE_SETTING:
        return "malformed device setting (ORVUSB_DEVICE or --device)";
    case ORVUSB_EXT_BAD_EMULATOR_SETTING:
        return "malformed emulator setting (ORVUSB_EMULATOR_FLASH or ORVUSB_EMULATOR_FAULTS)";
    case ORVUSB_EXT_SHUT_DOWN:
        return "the device library has been shut down";
    // Any status without a case of its own still gets a phrase, so the result is never null.
    default:
        return "the device cannot be opened";
    }
}

} // namespace cli
