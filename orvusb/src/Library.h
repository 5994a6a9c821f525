// The library's one piece of process-wide state: the backend the pipe calls go to, made from the
// settings at the first call and kept until the process ends or the library is reset.
#pragma once

#include "Backend.h"
#include "Clock.h"

#include <memory>
#include <mutex>

namespace orvusb {

// Forwards the emulator's waits to a function a test installed, or really sleeps.
class HookableClock final : public Clock {
public:
    void Sleep(unsigned milliseconds) override;
    void Set(OrvUSBAdvExt_SleepFunction sleep, void* context);

private:
    std::mutex mutex_;
    OrvUSBAdvExt_SleepFunction sleep_ = nullptr;
    void* context_ = nullptr;
    RealClock real_;
};

class Library {
public:
    static Library& Instance();

    // Runs `use` on the current backend (making it first if needed) with the library locked.
    template <typename Use> auto With(Use&& use) {
        std::lock_guard lock(mutex_);
        if (!backend_) {
            backend_ = MakeBackend();
        }
        return use(*backend_);
    }
    // Runs `use` on the current backend, or on null when none has been made yet.
    template <typename Use> auto WithExisting(Use&& use) {
        std::lock_guard lock(mutex_);
        return use(backend_.get());
    }
    void Reset();
    HookableClock& Clock() { return clock_; }

private:
    std::unique_ptr<Backend> MakeBackend();

    HookableClock clock_; // outlives the backend, which may wait on it
    std::mutex mutex_;
    std::unique_ptr<Backend> backend_;
};

} // namespace orvusb
