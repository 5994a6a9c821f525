// The library's one piece of process-wide state: the backend the pipe calls go to, made from the
// settings at the first call and kept until the process ends or the library is reset.
#pragma once

#include "orvusb/backends/Backend.h"
#include "orvusb/backends/Clock.h"
#include "orvusb/backends/RefusingBackend.h"
#include "orvusb/backends/emulator/EmulatorBackend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvusb {

// Forwards the emulator's waits to a function a test installed, or really sleeps.
class HookableClock final : public Clock {
public:
    void Sleep(unsigned milliseconds) override;
    std::uint64_t Now() override { return m_real.Now(); }
    void Set(OrvUSBAdvExt_SleepFunction sleep, void* context);

private:
    std::mutex m_mutex;
    OrvUSBAdvExt_SleepFunction m_sleep = nullptr;
    void* m_context = nullptr;
    RealClock m_real;
};

class Library {
public:
    // The one library object. It is never destroyed: a thread may still be inside a call, holding
    // the lock, when the process exits. EndAtExit ends its backend instead.
    static Library& Instance();

    // Runs `use` on the current backend (making it first if needed) with the library locked;
    // after Shutdown, on a backend that refuses every call quietly.
    template <typename Use> auto With(Use&& use) {
        std::lock_guard lock(m_mutex);
        if (m_shutDown) {
            return use(m_closed);
        }
        if (!m_backend) {
            m_backend = MakeBackend();
        }
        return use(*m_backend);
    }
    // Runs `use` on the current backend, or on null when none has been made yet or the library
    // was shut down (see ShutDownLocked).
    template <typename Use> auto WithExisting(Use&& use) {
        std::lock_guard lock(m_mutex);
        return use(m_backend.get());
    }
    // Ends the backend and forgets the settings; the next call makes a new one.
    void Reset();
    // Reset, and from then on the device setting `setting` instead of ORVUSB_DEVICE's (nullopt:
    // the variable's again).
    void SetDeviceSetting(std::optional<std::string> setting);
    // The device setting in force, for code inside With or WithExisting: the one set, else
    // ORVUSB_DEVICE's (nullopt when that is unset too).
    std::optional<std::string> DeviceSettingLocked() const;
    // Ends the backend for good: waits for a call in progress, then every later call is refused
    // without making a backend, until Reset.
    void Shutdown();
    // At process exit: waits a little for a call in progress on another thread, then ends the
    // backend as Shutdown does (the emulator's last save); when the call does not return in
    // time, leaves the backend alone and says that the emulated flash was not saved.
    void EndAtExit();
    // Whether Shutdown was called, for code inside With or WithExisting (which hold the lock).
    bool ShutDownLocked() const { return m_shutDown; }
    // The last failed save of the emulator's flash file since load or Reset.
    std::optional<std::string> SaveFailure() const { return m_saveFailures.Last(); }
    HookableClock& Clock() { return m_clock; }

private:
    std::unique_ptr<Backend> MakeBackend();

    HookableClock m_clock;            // outlives the backend, which may wait on it
    SaveFailureRecord m_saveFailures; // outlives the backend, which reports to it
    std::timed_mutex m_mutex;
    std::atomic<bool> m_keepsFlash{false}; // the backend is an emulator with a flash file
    bool m_shutDown = false;
    std::optional<std::string> m_deviceSetting; // over ORVUSB_DEVICE when set
    RefusingBackend m_closed{{ORVUSB_EXT_SHUT_DOWN, "the device library has been shut down"},
                             RefusingBackend::Quiet};
    std::unique_ptr<Backend> m_backend;
};

} // namespace orvusb
