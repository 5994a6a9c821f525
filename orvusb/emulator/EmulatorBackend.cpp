#include "EmulatorBackend.h"

#include "RefusingBackend.h"

#include <algorithm>

namespace orvusb {

void SaveFailureRecord::Note(const std::string& line) {
    std::lock_guard lock(mutex_);
    last_ = line;
}

std::optional<std::string> SaveFailureRecord::Last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

void SaveFailureRecord::Clear() {
    std::lock_guard lock(mutex_);
    last_.reset();
}

EmulatorBackend::EmulatorBackend(std::unique_ptr<EmulatedDevice> device,
                                 std::optional<FlashFile> flashFile, Clock& clock,
                                 SaveFailureRecord* saveFailures)
    : device_(std::move(device)), flashFile_(std::move(flashFile)), clock_(clock),
      saveFailures_(saveFailures), keptStores_(device_->Model().Counters().blocksStored) {}

EmulatorBackend::~EmulatorBackend() {
    KeepFlash();
}

void EmulatorBackend::KeepFlash() {
    const std::uint64_t stores = device_->Model().Counters().blocksStored;
    if (!flashFile_ || stores == keptStores_) {
        return;
    }
    const auto failure = flashFile_->Save(device_->Model().Flash());
    if (!failure) {
        keptStores_ = stores;
        lastFailure_.reset();
        if (saveFailures_ != nullptr) {
            saveFailures_->Clear(); // what was lost before is kept now
        }
        return;
    }
    // The same failure again (the save at the end retrying the one after the upgrade) is not
    // news.
    if (failure != lastFailure_) {
        ReportLine(*failure);
        lastFailure_ = failure;
        if (saveFailures_ != nullptr) {
            saveFailures_->Note(*failure);
        }
    }
}

unsigned EmulatorBackend::Write(unsigned pipe, const std::uint8_t* data, unsigned length,
                                unsigned) {
    const std::span<const std::uint8_t> bytes(data, length);
    if (pipe == kHeaderPipe) {
        return static_cast<unsigned>(device_->OnHeader(bytes));
    }
    if (pipe == kFramePipe) {
        const FrameOutcome outcome = device_->OnFrame(bytes);
        if (outcome.finished) {
            KeepFlash();
        }
        return static_cast<unsigned>(outcome.taken);
    }
    return 0;
}

unsigned EmulatorBackend::Read(unsigned pipe, std::uint8_t* data, unsigned length,
                               unsigned timeout) {
    if (length == 0 || device_->Unplugged()) {
        return 0;
    }
    if (pipe == kAckPipe) {
        const AckAnswer answer = device_->OnAckRead();
        switch (answer.kind) {
        case AckAnswer::Kind::Byte:
            data[0] = answer.byte;
            return 1;
        case AckAnswer::Kind::Withheld:
            clock_.Sleep(timeout);
            return 0;
        case AckAnswer::Kind::Nothing:
            return 0;
        }
        return 0;
    }
    if (pipe == kEchoPipe) {
        const auto echo = device_->OnEchoRead();
        const std::size_t delivered = std::min<std::size_t>(echo.size(), length);
        std::copy_n(echo.begin(), delivered, data);
        return static_cast<unsigned>(delivered);
    }
    return 0;
}

} // namespace orvusb
