#include "Library.h"

#include "DeviceSetting.h"
#include "EmulatorSettings.h"
#include "RefusingBackend.h"
#include "UsbBackend.h"

#include <chrono>
#include <cstdlib>

namespace orvusb {

namespace {

// Longer than any call of the upgrade waits (1 s), short enough not to hold up an exit that a
// stuck call would otherwise hold for ever.
constexpr auto EXIT_WAIT = std::chrono::seconds(2);

// Ends the library's backend when static objects end at exit.
struct ExitEnd {
    Library& library;
    ~ExitEnd() { library.EndAtExit(); }
};

} // namespace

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
    static Library* const library = new Library;
    // Made after the library, so ended at exit (which is when the emulator writes its flash
    // file for the last time) while the library still stands.
    static const ExitEnd end{*library};
    return *library;
}

void Library::Reset() {
    std::lock_guard lock(mutex_);
    // Ended with the lock held, as by Shutdown: the emulator's save and the release of its flash
    // file's lock are done before another call can make a new backend on the same file.
    backend_.reset();
    keepsFlash_ = false;
    shutDown_ = false;
    saveFailures_.Clear();
}

void Library::SetDeviceSetting(std::optional<std::string> setting) {
    std::lock_guard lock(mutex_);
    // Ended with the lock held, as by Reset.
    backend_.reset();
    keepsFlash_ = false;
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

void Library::EndAtExit() {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(EXIT_WAIT)) {
        if (keepsFlash_) {
            ReportLine("the process ended during a device call, so the emulated device's flash "
                       "was not saved");
        }
        return;
    }
    shutDown_ = true; // a thread that goes on calling while the process ends makes nothing
    backend_.reset();
}

void Library::Shutdown() {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    keepsFlash_ = false;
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
        // A device of its own: the environment's emulator settings do not apply to it.
        auto started = emulator->flash
                           ? StartEmulator(EmulatorEnvironment{*emulator->flash, emulator->faults},
                                           clock_, &saveFailures_)
                           : StartEmulator(ReadEmulatorEnvironment(), clock_, &saveFailures_);
        const auto* made = dynamic_cast<const EmulatorBackend*>(started.get());
        keepsFlash_ = made != nullptr && made->KeepsFlash();
        return started;
    }
    std::string whyNot;
    auto bus = OpenSystemUsbBus(whyNot);
    if (!bus) {
        return std::make_unique<RefusingBackend>(Readiness{ORVUSB_EXT_OPEN_FAILED, whyNot});
    }
    return std::make_unique<UsbBackend>(std::move(bus), std::get<UsbSelection>(setting), clock_);
}

} // namespace orvusb
