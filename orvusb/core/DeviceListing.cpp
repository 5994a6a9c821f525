/*
 * Tells a listing whether an emulated device could be opened, and under which setting each present
 * device can be named. NameDevices first lists every USB vendor asked for, then walks the forms in
 * order, matching USB forms against those lists and sending emulator forms to CheckEmulatedDevice.
 * The two passes are needed because a device's name depends on the vendor's other devices.
 * Obstacles travel as a Readiness with a status and a text: on a single device they stand beside
 * its name, while a failing bus replaces the whole result.
 */
#include "orvusb/core/DeviceListing.h"

#include "fileio/FileLock.h"
#include "fileio/QuotedPath.h"
#include "orvusb/backends/emulator/EmulatorSetup.h"
#include "orvusb/backends/emulator/FaultList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace orvusb {
namespace {

// 16777216 bytes, compared exactly below; the error text there spells the size out and has to
// change with it.
constexpr off_t FLASH_FILE_SIZE = 16 * 1024 * 1024;

// "flash.bin" gives ".", "/tmp/flash.bin" gives "/tmp", and "/flash.bin" gives "/", where cutting
// at the slash would leave an empty path.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The vendor must match; product, port and serial count only where the form gives them.
bool Matches(const UsbSelection& form, const ListedDevice& listed) {
    const UsbDeviceInfo& info = listed.info;
    if (info.vendor != form.vendor || (form.product && info.product != *form.product) ||
        (form.port && info.portPath != *form.port)) {
        return false;
    }
    // A device whose serial could not be read may be the one asked for: it is shown with the
    // reason it cannot be used.
    return !form.serial || listed.serial == *form.serial ||
           (listed.serial.empty() && listed.readiness.status != ORVUSB_EXT_OK);
}

} // namespace

// Reports the first obstacle found, settings before disk: fault list, file name, lock, then the
// file or its folder. The answer holds only for the moment of asking.
Readiness CheckEmulatedDevice(const EmulatorSelection& selection) {
    // A form that names its own flash file brings its own faults too, and the environment is not
    // read; a bare "emulator" takes both from the environment.
    const EmulatorEnvironment environment =
        selection.flash ? EmulatorEnvironment{*selection.flash, selection.faults}
                        : ReadEmulatorEnvironment();
    if (environment.faults) {
        const auto parsed = ParseFaultList(*environment.faults);
        if (const auto* error = std::get_if<FaultListError>(&parsed)) {
            return {ORVUSB_EXT_BAD_EMULATOR_SETTING, "malformed fault list: " + error->message};
        }
    }
    // Without a flash file there is nothing on disk to check.
    if (!environment.flashPath) {
        return {ORVUSB_EXT_OK, {}};
    }
    const std::string path(*environment.flashPath);
    if (path.empty()) {
        return {ORVUSB_EXT_BAD_EMULATOR_SETTING, "the emulator's flash file is named empty"};
    }
    // Another process's emulator holds it through its companion lock file; a listing only asks
    // where that file exists already, so that it creates nothing.
    struct stat lockFile {};
    if (::stat((path + ".lock").c_str(), &lockFile) == 0) {
        // The lock lives only inside this block, so the file is not kept locked through the checks
        // that follow.
        const fileio::Expected<fileio::FileLock> lock = fileio::FileLock::Acquire(path);
        if (!lock) {
            return {ORVUSB_EXT_OPEN_FAILED, lock.Failure().text};
        }
    }
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        // Only a missing file may still be fine, since it can be created; any other failure, such
        // as a folder that cannot be searched, is reported.
        if (errno != ENOENT) {
            return {ORVUSB_EXT_OPEN_FAILED, "cannot use the flash file " +
                                                fileio::QuotedPath(path) + ": " +
                                                std::strerror(errno)};
        }
        // For a missing file the folder decides: it must exist, be a directory and be writable.
        struct stat folder {};
        const std::string where = FolderOf(path);
        if (::stat(where.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            return {ORVUSB_EXT_OPEN_FAILED,
                    "the folder of the flash file " + fileio::QuotedPath(path) + " does not exist"};
        }
        if (::access(where.c_str(), W_OK) != 0) {
            return {ORVUSB_EXT_OPEN_FAILED, "cannot create the flash file " +
                                                fileio::QuotedPath(path) + ": " +
                                                std::strerror(errno)};
        }
        return {ORVUSB_EXT_OK, {}};
    }
    // stat follows symbolic links, so a link to a regular file passes. This comes before the size
    // check because a size means little for a directory or a device.
    if (!S_ISREG(file.st_mode)) {
        return {ORVUSB_EXT_OPEN_FAILED,
                "the flash file " + fileio::QuotedPath(path) + " is not a regular file"};
    }
    // A file of 8 MiB, for example, is refused as holding 8388608 bytes.
    if (file.st_size != FLASH_FILE_SIZE) {
        return {ORVUSB_EXT_OPEN_FAILED, "the flash file " + fileio::QuotedPath(path) + " holds " +
                                            std::to_string(file.st_size) +
                                            " bytes, not the flash's 16 MiB"};
    }
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        return {ORVUSB_EXT_OPEN_FAILED, "cannot use the flash file " + fileio::QuotedPath(path) +
                                            ": " + std::strerror(errno)};
    }
    return {ORVUSB_EXT_OK, {}};
}

// With a `heldBus` no bus is opened. Any bus or listing failure returns its Readiness at once,
// dropping what was gathered for other vendors.
std::variant<std::vector<NamedDevice>, Readiness> NameDevices(const std::vector<DeviceForm>& forms,
                                                              const BusOpener& openBus,
                                                              UsbBus* heldBus,
                                                              const OpenedDevice* held) {
    // Every device of each vendor asked for, with its serial: a device's own form depends on
    // whether another present device shares its serial.
    std::unique_ptr<UsbBus> opened;
    std::map<std::uint16_t, std::vector<ListedDevice>> byVendor;
    for (const DeviceForm& form : forms) {
        const auto* usb = std::get_if<UsbSelection>(&form);
        // Several forms of one vendor share a single listing.
        if (usb == nullptr || byVendor.contains(usb->vendor)) {
            continue;
        }
        UsbBus* bus = heldBus;
        if (bus == nullptr) {
            // Opened at the first USB form that needs it, so a list of emulators never touches the
            // bus. It is then kept for the remaining vendors.
            if (!opened) {
                std::string whyNot;
                opened = openBus(whyNot);
                if (!opened) {
                    return Readiness{ORVUSB_EXT_OPEN_FAILED, whyNot};
                }
            }
            bus = opened.get();
        }
        // Only the vendor is passed on, not the form's product, serial or port, because a narrower
        // listing would hide a device with the same serial.
        auto listed = ListSelectedDevices(*bus, UsbSelection{usb->vendor}, held);
        if (auto* why = std::get_if<Readiness>(&listed)) {
            return *why;
        }
        byVendor[usb->vendor] = std::get<std::vector<ListedDevice>>(std::move(listed));
    }

    std::vector<NamedDevice> named;
    // Two entries are the same when their setting texts are equal; the first one keeps its place.
    auto seen = [&](const std::string& setting) {
        return std::any_of(named.begin(), named.end(),
                           [&](const NamedDevice& d) { return d.setting == setting; });
    };
    for (const DeviceForm& form : forms) {
        if (const auto* emulator = std::get_if<EmulatorSelection>(&form)) {
            NamedDevice device;
            // No bus lists an emulated device, so its ids are filled in here.
            device.device.info.vendor = DEVICE_VENDOR;
            device.device.info.product = 0x0001;
            device.device.readiness = CheckEmulatedDevice(*emulator);
            device.setting = FormatDeviceForm(form);
            device.emulated = true;
            if (!seen(device.setting)) {
                named.push_back(std::move(device));
            }
            continue;
        }
        const auto& usb = std::get<UsbSelection>(form);
        // The first pass stored an entry for every USB form's vendor, so this lookup finds one,
        // possibly empty.
        const std::vector<ListedDevice>& present = byVendor[usb.vendor];
        for (const ListedDevice& listed : present) {
            if (!Matches(usb, listed)) {
                continue;
            }
            // The count includes the device itself, so more than 1 means another has the same
            // product and serial. Two devices with serial "A1" both count 2, and both get their
            // port form. All of the vendor's devices are counted, even those this form does not
            // match.
            const bool shared =
                std::count_if(present.begin(), present.end(), [&](const ListedDevice& other) {
                    return other.info.product == listed.info.product &&
                           other.serial == listed.serial;
                }) > 1;
            NamedDevice device{listed,
                               UsbDeviceFormOf(listed.info.vendor, listed.info.product,
                                               listed.serial, listed.info.portPath, shared),
                               false};
            // A device matched by two forms, say "usb" and its own serial form, is listed once.
            if (!seen(device.setting)) {
                named.push_back(std::move(device));
            }
        }
    }
    // Empty when nothing present matches, which is not an error here.
    return named;
}

} // namespace orvusb
