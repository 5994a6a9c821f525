#include "orvusb/core/Library.h"

#include "orvusb/backends/RefusingBackend.h"
#include "orvusb/backends/emulator/EmulatorSettings.h"
#include "orvusb/backends/usb/UsbBackend.h"
#include "orvusb/core/DeviceSetting.h"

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
        std::lock_guard lock(m_mutex);
        sleep = m_sleep;
        context = m_context;
    }
    if (sleep != nullptr) {
        sleep(context, milliseconds);
    } else {
        m_real.Sleep(milliseconds);
    }
}

void HookableClock::Set(OrvUSBAdvExt_SleepFunction sleep, void* context) {
    std::lock_guard lock(m_mutex);
    m_sleep = sleep;
    m_context = context;
}

Library& Library::Instance() {
    static Library* const library = new Library;
    // Made after the library, so ended at exit (which is when the emulator writes its flash
    // file for the last time) while the library still stands.
    static const ExitEnd end{*library};
    return *library;
}

void Library::Reset() {
    std::lock_guard lock(m_mutex);
    // Ended with the lock held, as by Shutdown: the emulator's save and the release of its flash
    // file's lock are done before another call can make a new backend on the same file.
    m_backend.reset();
    m_keepsFlash = false;
    m_shutDown = false;
    m_saveFailures.Clear();
}

void Library::SetDeviceSetting(std::optional<std::string> setting) {
    std::lock_guard lock(m_mutex);
    // Ended with the lock held, as by Reset.
    m_backend.reset();
    m_keepsFlash = false;
    m_shutDown = false;
    m_saveFailures.Clear();
    m_deviceSetting = std::move(setting);
}

std::optional<std::string> Library::DeviceSettingLocked() const {
    if (m_deviceSetting) {
        return m_deviceSetting;
    }
    const char* value = std::getenv("ORVUSB_DEVICE");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Library::EndAtExit() {
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (!lock.try_lock_for(EXIT_WAIT)) {
        if (m_keepsFlash) {
            ReportLine("the process ended during a device call, so the emulated device's flash "
                       "was not saved");
        }
        return;
    }
    m_shutDown = true; // a thread that goes on calling while the process ends makes nothing
    m_backend.reset();
}

void Library::Shutdown() {
    std::lock_guard lock(m_mutex);
    m_shutDown = true;
    m_keepsFlash = false;
    // Ended with the lock held: no call can slip in between, and the emulator's last save is
    // done (and any failure of it recorded) when this returns.
    m_backend.reset();
}

std::unique_ptr<Backend> Library::MakeBackend() {
    const DeviceSetting setting =
        m_deviceSetting ? ParseDeviceSetting(*m_deviceSetting) : ReadDeviceSetting();
    if (const auto* error = std::get_if<DeviceSettingError>(&setting)) {
        return std::make_unique<RefusingBackend>(
            Readiness{ORVUSB_EXT_BAD_DEVICE_SETTING, error->message});
    }
    if (const auto* emulator = std::get_if<EmulatorSelection>(&setting)) {
        // A device of its own: the environment's emulator settings do not apply to it.
        auto started = emulator->flash
                           ? StartEmulator(EmulatorEnvironment{*emulator->flash, emulator->faults},
                                           m_clock, &m_saveFailures)
                           : StartEmulator(ReadEmulatorEnvironment(), m_clock, &m_saveFailures);
        const auto* made = dynamic_cast<const EmulatorBackend*>(started.get());
        m_keepsFlash = made != nullptr && made->KeepsFlash();
        return started;
    }
    std::string whyNot;
    auto bus = OpenSystemUsbBus(whyNot);
    if (!bus) {
        return std::make_unique<RefusingBackend>(Readiness{ORVUSB_EXT_OPEN_FAILED, whyNot});
    }
    return std::make_unique<UsbBackend>(std::move(bus), std::get<UsbSelection>(setting), m_clock);
}

} // namespace orvusb
