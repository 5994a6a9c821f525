#include "DeviceModel.h"

#include <algorithm>

namespace orvusb {

std::uint8_t FrameSum(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t byte : bytes) {
        sum += byte;
    }
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

DeviceModel::DeviceModel() : flash_(kFlashSize, 0xFF) {}

void DeviceModel::ReceiveHeader(std::span<const std::uint8_t> bytes) {
    ++counters_.headers;
    state_ = State::Idle;
    announced_ = 0;
    if (bytes.size() != 2) {
        return;
    }
    const std::size_t length = (std::size_t{bytes[0]} << 8) | bytes[1];
    if (length == 0 || length > kMaxFrameLength) {
        return;
    }
    announced_ = length;
    state_ = State::AckPending;
}

std::optional<std::uint8_t> DeviceModel::TakeAck() {
    if (state_ != State::AckPending) {
        return std::nullopt;
    }
    state_ = State::AwaitFrame;
    ++counters_.acks;
    return kAckAccepted;
}

void DeviceModel::Abandon() {
    state_ = State::Idle;
}

std::size_t DeviceModel::ReceiveFrame(std::span<const std::uint8_t> bytes) {
    if (state_ != State::AwaitFrame) {
        return 0;
    }
    if (bytes.size() != announced_) {
        state_ = State::Idle;
        return bytes.size();
    }
    std::copy(bytes.begin(), bytes.end(), frame_.begin());
    ++counters_.frames;
    lastEffect_ = Act(std::span(frame_.data(), announced_));
    state_ = State::EchoPending;
    return bytes.size();
}

FrameEffect DeviceModel::Act(std::span<const std::uint8_t> frame) {
    const std::size_t n = frame.size() - 1;
    if (FrameSum(frame.first(n)) != frame[n]) {
        return FrameEffect::Ignored;
    }
    if (frame.size() == kBlockFrameLength && frame[0] == kBlockWriteCode) {
        const std::size_t block = (std::size_t{frame[1]} << 8) | frame[2];
        if (block >= kBlockCount) {
            return FrameEffect::Ignored;
        }
        std::copy_n(frame.begin() + 3, kBlockSize, flash_.begin() + block * kBlockSize);
        ++counters_.blocksStored;
        return FrameEffect::BlockStored;
    }
    if (frame.size() == kFinishFrameLength && frame[0] == kFinishCode && frame[1] == 0x00) {
        ++counters_.finishes;
        return FrameEffect::Finished;
    }
    return FrameEffect::Ignored;
}

std::span<const std::uint8_t> DeviceModel::TakeEcho() {
    if (state_ != State::EchoPending) {
        return {};
    }
    state_ = State::Idle;
    ++counters_.echoes;
    return std::span(frame_.data(), announced_);
}

} // namespace orvusb
