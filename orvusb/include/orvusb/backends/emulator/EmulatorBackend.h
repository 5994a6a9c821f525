// The emulated device inside the library: turns the device's answers into the pipe calls' return
// counts and waits. Pipe events outside the protocol answer at once with nothing.
#pragma once

#include "orvusb/backends/Backend.h"
#include "orvusb/backends/Clock.h"
#include "orvusb/backends/emulator/EmulatedDevice.h"
#include "orvusb/backends/emulator/FlashFile.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvusb {

// The failed saves of the flash file, kept beyond the emulator's life so that a program can ask
// after its run whether the flash was kept.
class SaveFailureRecord {
public:
    void Note(const std::string& line);
    std::optional<std::string> Last() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_last;
};

class EmulatorBackend final : public Backend {
public:
    // `flashFile`, when given, has already been loaded into the device's flash by the caller
    // and receives it after every completed upgrade and when the backend ends, each time only if
    // a block was stored since the flash was last kept: a save that changes nothing could only
    // fail (a full disk) a run whose flash is already kept. A save that fails is reported on
    // standard error and, when `saveFailures` is given, noted there.
    EmulatorBackend(std::unique_ptr<EmulatedDevice> device, std::optional<FlashFile> flashFile,
                    Clock& clock, SaveFailureRecord* saveFailures = nullptr);
    ~EmulatorBackend() override;
    EmulatorBackend(const EmulatorBackend&) = delete;
    EmulatorBackend& operator=(const EmulatorBackend&) = delete;

    unsigned Write(unsigned pipe, const std::uint8_t* data, unsigned length,
                   unsigned timeout) override;
    unsigned Read(unsigned pipe, std::uint8_t* data, unsigned length, unsigned timeout) override;
    Readiness Prepare() override { return {ORVUSB_EXT_OK, "emulator"}; }

    const EmulatedDevice& Device() const { return *m_device; }
    // Whether the flash is kept in a file.
    bool KeepsFlash() const { return m_flashFile.has_value(); }

private:
    void KeepFlash();

    std::unique_ptr<EmulatedDevice> m_device;
    std::optional<FlashFile> m_flashFile;
    Clock& m_clock;
    SaveFailureRecord* m_saveFailures;
    std::optional<std::string> m_lastFailure; // the failed save last reported
    std::uint64_t m_keptStores;               // the blocks stored when the flash was last kept
};

} // namespace orvusb
