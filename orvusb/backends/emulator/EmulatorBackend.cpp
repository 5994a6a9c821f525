#include "orvusb/backends/emulator/EmulatorBackend.h"

#include "orvusb/backends/RefusingBackend.h"

#include <algorithm>

namespace orvusb {

void SaveFailureRecord::Note(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_last = line;
}

std::optional<std::string> SaveFailureRecord::Last() const {
    std::lock_guard lock(m_mutex);
    return m_last;
}

void SaveFailureRecord::Clear() {
    std::lock_guard lock(m_mutex);
    m_last.reset();
}

EmulatorBackend::EmulatorBackend(std::unique_ptr<EmulatedDevice> device,
                                 std::optional<FlashFile> flashFile, Clock& clock,
                                 SaveFailureRecord* saveFailures)
    : m_device(std::move(device)), m_flashFile(std::move(flashFile)), m_clock(clock),
      m_saveFailures(saveFailures), m_keptStores(m_device->Model().Counters().blocksStored) {}

EmulatorBackend::~EmulatorBackend() {
    KeepFlash();
}

void EmulatorBackend::KeepFlash() {
    const std::uint64_t stores = m_device->Model().Counters().blocksStored;
    if (!m_flashFile || stores == m_keptStores) {
        return;
    }
    const auto failure = m_flashFile->Save(m_device->Model().Flash());
    if (!failure) {
        m_keptStores = stores;
        m_lastFailure.reset();
        if (m_saveFailures != nullptr) {
            m_saveFailures->Clear(); // what was lost before is kept now
        }
        return;
    }
    // The same failure again (the save at the end retrying the one after the upgrade) is not
    // news.
    if (failure != m_lastFailure) {
        ReportLine(*failure);
        m_lastFailure = failure;
        if (m_saveFailures != nullptr) {
            m_saveFailures->Note(*failure);
        }
    }
}

unsigned EmulatorBackend::Write(unsigned pipe, const std::uint8_t* data, unsigned length,
                                unsigned) {
    const std::span<const std::uint8_t> bytes(data, length);
    if (pipe == HEADER_PIPE) {
        return static_cast<unsigned>(m_device->OnHeader(bytes));
    }
    if (pipe == FRAME_PIPE) {
        const FrameOutcome outcome = m_device->OnFrame(bytes);
        if (outcome.finished) {
            KeepFlash();
        }
        return static_cast<unsigned>(outcome.taken);
    }
    return 0;
}

unsigned EmulatorBackend::Read(unsigned pipe, std::uint8_t* data, unsigned length,
                               unsigned timeout) {
    if (length == 0 || m_device->Unplugged()) {
        return 0;
    }
    if (pipe == ACK_PIPE) {
        const AckAnswer answer = m_device->OnAckRead();
        switch (answer.kind) {
        case AckAnswer::Kind::Byte:
            data[0] = answer.byte;
            return 1;
        case AckAnswer::Kind::Withheld:
            m_clock.Sleep(timeout);
            return 0;
        case AckAnswer::Kind::Nothing:
            return 0;
        }
        return 0;
    }
    if (pipe == ECHO_PIPE) {
        const auto echo = m_device->OnEchoRead();
        const std::size_t delivered = std::min<std::size_t>(echo.size(), length);
        std::copy_n(echo.begin(), delivered, data);
        return static_cast<unsigned>(delivered);
    }
    return 0;
}

} // namespace orvusb
