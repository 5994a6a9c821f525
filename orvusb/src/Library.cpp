#include "Library.h"

#include "DeviceSetting.h"
#include "EmulatorSettings.h"
#include "RefusingBackend.h"
#include "UsbBackend.h"

#include <cstdlib>

namespace orvusb {

void HookableClock::Sleep(unsigned milliseconds) {
    OrvUSBAdvExt_SleepFunction sleep;
    void* context;
    {
        std::lock_guard lock(mutex_);
        sleep = sleep_;
        context = context_;
    }
    if (sleep != nullptr) {
        sleep(context, milliseconds);
    } else {
        real_.Sleep(milliseconds);
    }
}

void HookableClock::Set(OrvUSBAdvExt_SleepFunction sleep, void* context) {
    std::lock_guard lock(mutex_);
    sleep_ = sleep;
    context_ = context;
}

Library& Library::Instance() {
    // Ends at process exit, which is when the emulator writes its flash file for the last time.
    static Library library;
    return library;
}

void Library::Reset() {
    std::unique_ptr<Backend> ending;
    std::lock_guard lock(mutex_);
    ending = std::move(backend_);
    shutDown_ = false;
    saveFailures_.Clear();
}

void Library::SetDeviceSetting(std::optional<std::string> setting) {
    std::unique_ptr<Backend> ending;
    std::lock_guard lock(mutex_);
    ending = std::move(backend_);
    shutDown_ = false;
    saveFailures_.Clear();
    deviceSetting_ = std::move(setting);
}

std::optional<std::string> Library::DeviceSettingLocked() const {
    if (deviceSetting_) {
        return deviceSetting_;
    }
    const char* value = std::getenv("ORVUSB_DEVICE");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Library::Shutdown() {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    // Ended with the lock held: no call can slip in between, and the emulator's last save is
    // done (and any failure of it recorded) when this returns.
    backend_.reset();
}

std::unique_ptr<Backend> Library::MakeBackend() {
    const DeviceSetting setting =
        deviceSetting_ ? ParseDeviceSetting(*deviceSetting_) : ReadDeviceSetting();
    if (const auto* error = std::get_if<DeviceSettingError>(&setting)) {
        return std::make_unique<RefusingBackend>(
            Readiness{ORVUSB_EXT_BAD_DEVICE_SETTING, error->message});
    }
    if (const auto* emulator = std::get_if<EmulatorSelection>(&setting)) {
        if (!emulator->flash) {
            return StartEmulator(ReadEmulatorEnvironment(), clock_, &saveFailures_);
        }
        // A device of its own: the environment's emulator settings do not apply to it.
        return StartEmulator(EmulatorEnvironment{*emulator->flash, emulator->faults}, clock_,
                             &saveFailures_);
    }
    std::string whyNot;
    auto bus = OpenSystemUsbBus(whyNot);
    if (!bus) {
        return std::make_unique<RefusingBackend>(Readiness{ORVUSB_EXT_OPEN_FAILED, whyNot});
    }
    return std::make_unique<UsbBackend>(std::move(bus), std::get<UsbSelection>(setting));
}

} // namespace orvusb
