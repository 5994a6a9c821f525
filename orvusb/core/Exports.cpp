// The library's exported C functions. They only check their arguments and hand over to the
// backend the settings chose.
#include "orvusb/OrvUSBDevAdv.h"
#include "orvusb/OrvUSBDevAdvExt.h"

#include "orvusb/backends/emulator/EmulatorBackend.h"
#include "orvusb/backends/usb/UsbBackend.h"
#include "orvusb/core/DeviceListing.h"
#include "orvusb/core/DeviceSetting.h"
#include "orvusb/core/Library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace orvusb {
namespace {

void CopyText(const std::string& text, char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

void Fill(OrvUSBAdvExt_DeviceInfo& out, const NamedDevice& named) {
    const ListedDevice& device = named.device;
    out.bus = device.info.bus;
    out.address = device.info.address;
    out.vendorId = device.info.vendor;
    out.productId = device.info.product;
    CopyText(device.serial, out.serial, sizeof out.serial);
    out.status = device.readiness.status;
    CopyText(device.readiness.reason, out.reason, sizeof out.reason);
    CopyText(device.info.portPath, out.port, sizeof out.port);
    CopyText(named.setting, out.setting, sizeof out.setting);
    out.emulated = named.emulated ? 1 : 0;
}

int List(std::optional<std::string_view> setting, UsbBus* heldBus, const OpenedDevice* held,
         OrvUSBAdvExt_DeviceInfo* devices, unsigned capacity, char* reason, unsigned reasonSize) {
    const DeviceList parsed = ParseDeviceList(setting);
    if (const auto* error = std::get_if<DeviceSettingError>(&parsed)) {
        CopyText(error->message, reason, reasonSize);
        return -1;
    }
    auto named =
        NameDevices(std::get<std::vector<DeviceForm>>(parsed), OpenSystemUsbBus, heldBus, held);
    if (const auto* why = std::get_if<Readiness>(&named)) {
        CopyText(why->reason, reason, reasonSize);
        return -1;
    }
    const auto& found = std::get<std::vector<NamedDevice>>(named);
    for (std::size_t i = 0; i < found.size() && i < capacity && devices != nullptr; ++i) {
        Fill(devices[i], found[i]);
    }
    CopyText({}, reason, reasonSize);
    return static_cast<int>(found.size());
}

std::optional<std::string_view> Variable(const char* value) {
    return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

} // namespace
} // namespace orvusb

using namespace orvusb;

extern "C" {

unsigned int ORVUSB_PIPE_CALL OrvUSBAdv_WriteData(unsigned int pipe, unsigned char* buffer,
                                                  unsigned int length, unsigned int timeout) {
    if (buffer == nullptr && length != 0) {
        return 0;
    }
    return Library::Instance().With(
        [&](Backend& backend) { return backend.Write(pipe, buffer, length, timeout); });
}

unsigned int ORVUSB_PIPE_CALL OrvUSBAdv_ReadData(unsigned int pipe, unsigned char* buffer,
                                                 unsigned int length, unsigned int timeout) {
    if (buffer == nullptr && length != 0) {
        return 0;
    }
    return Library::Instance().With(
        [&](Backend& backend) { return backend.Read(pipe, buffer, length, timeout); });
}

int OrvUSBAdvExt_Probe(char* reason, unsigned int reasonSize) {
    const Readiness readiness =
        Library::Instance().With([](Backend& backend) { return backend.Prepare(); });
    CopyText(readiness.reason, reason, reasonSize);
    return readiness.status;
}

int OrvUSBAdvExt_ListDevicesFor(const char* setting, OrvUSBAdvExt_DeviceInfo* devices,
                                unsigned int capacity, char* reason, unsigned int reasonSize) {
    if (capacity > 0 && devices == nullptr) {
        capacity = 0;
    }
    Library& library = Library::Instance();
    return library.WithExisting([&](Backend* backend) {
        if (library.ShutDownLocked()) {
            CopyText("the device library has been shut down", reason, reasonSize);
            return -1;
        }
        auto* usb = dynamic_cast<UsbBackend*>(backend);
        return List(Variable(setting), usb ? &usb->Bus() : nullptr, usb ? usb->Held() : nullptr,
                    devices, capacity, reason, reasonSize);
    });
}

int OrvUSBAdvExt_ListDevices(OrvUSBAdvExt_DeviceInfo* devices, unsigned int capacity, char* reason,
                             unsigned int reasonSize) {
    if (capacity > 0 && devices == nullptr) {
        capacity = 0;
    }
    Library& library = Library::Instance();
    return library.WithExisting([&](Backend* backend) {
        if (library.ShutDownLocked()) {
            CopyText("the device library has been shut down", reason, reasonSize);
            return -1;
        }
        auto* usb = dynamic_cast<UsbBackend*>(backend);
        // The pipe calls' own device, when they have one, names what is listed.
        const std::string own = usb ? FormatDeviceForm(usb->Selection()) : std::string();
        const std::optional<std::string> setting = library.DeviceSettingLocked();
        return List(usb ? Variable(own.c_str()) : Variable(setting ? setting->c_str() : nullptr),
                    usb ? &usb->Bus() : nullptr, usb ? usb->Held() : nullptr, devices, capacity,
                    reason, reasonSize);
    });
}

void OrvUSBAdvExt_Reset(void) {
    Library::Instance().Reset();
}

void OrvUSBAdvExt_SetDevice(const char* setting) {
    Library::Instance().SetDeviceSetting(setting != nullptr ? std::optional<std::string>(setting)
                                                            : std::nullopt);
}

void OrvUSBAdvExt_Shutdown(void) {
    Library::Instance().Shutdown();
}

int OrvUSBAdvExt_GetFlashSaveFailure(char* reason, unsigned int reasonSize) {
    const auto failure = Library::Instance().SaveFailure();
    CopyText(failure ? *failure : std::string(), reason, reasonSize);
    return failure ? 1 : 0;
}

void OrvUSBAdvExt_SetEmulatorSleep(OrvUSBAdvExt_SleepFunction sleep, void* context) {
    Library::Instance().Clock().Set(sleep, context);
}

int OrvUSBAdvExt_GetEmulatorCounters(OrvUSBAdvExt_EmulatorCounters* counters) {
    return Library::Instance().WithExisting([&](Backend* backend) {
        const auto* emulator = dynamic_cast<const EmulatorBackend*>(backend);
        if (emulator == nullptr || counters == nullptr) {
            return 0;
        }
        const DeviceCounters seen = emulator->Device().Counters();
        *counters = {
            seen.headers,        seen.model.acks,   seen.model.frames, seen.model.blocksStored,
            seen.model.finishes, seen.model.echoes, seen.faultsApplied};
        return 1;
    });
}

int OrvUSBAdvExt_ReadEmulatorFlash(unsigned int offset, unsigned char* buffer,
                                   unsigned int length) {
    return Library::Instance().WithExisting([&](Backend* backend) {
        const auto* emulator = dynamic_cast<const EmulatorBackend*>(backend);
        if (emulator == nullptr || (buffer == nullptr && length != 0)) {
            return 0;
        }
        const auto flash = emulator->Device().Model().Flash();
        if (offset > flash.size() || length > flash.size() - offset) {
            return 0;
        }
        std::copy_n(flash.begin() + offset, length, buffer);
        return 1;
    });
}

} // extern "C"
