#include "EmulatedDevice.h"

#include <algorithm>
#include <utility>

namespace orvusb {

EmulatedDevice::EmulatedDevice(FaultPlan plan) : plan_(std::move(plan)) {}

std::optional<FaultKind> EmulatedDevice::Decided(std::optional<FaultKind> fault) {
    if (fault) {
        ++faultsApplied_;
    }
    return fault;
}

std::size_t EmulatedDevice::OnHeader(std::span<const std::uint8_t> bytes) {
    if (unplugged_) {
        return 0;
    }
    ++exchanges_;
    ackFault_.reset();
    echoFault_.reset();
    const std::size_t announced =
        bytes.size() == 2 ? (std::size_t{bytes[0]} << 8) | bytes[1] : std::size_t{0};
    const auto fault = Decided(plan_.AtHeader(exchanges_, announced));
    if (fault == FaultKind::Unplug) {
        unplugged_ = true;
        return 0;
    }
    if (fault == FaultKind::NoHeader) {
        // Only the first byte got through: the device sees a broken header and will not answer.
        const auto received = bytes.first(std::min<std::size_t>(bytes.size(), 1));
        model_.ReceiveHeader(received);
        return received.size();
    }
    ackFault_ = fault;
    model_.ReceiveHeader(bytes);
    return bytes.size();
}

AckAnswer EmulatedDevice::OnAckRead() {
    if (unplugged_) {
        return {AckAnswer::Kind::Nothing, 0};
    }
    const auto fault = std::exchange(ackFault_, std::nullopt);
    if (fault) {
        model_.Abandon();
        switch (*fault) {
        case FaultKind::Refuse:
            return {AckAnswer::Kind::Byte, 0x00};
        case FaultKind::Timeout:
            return {AckAnswer::Kind::Withheld, 0};
        default:
            return {AckAnswer::Kind::Nothing, 0};
        }
    }
    if (const auto ack = model_.TakeAck()) {
        return {AckAnswer::Kind::Byte, *ack};
    }
    return {AckAnswer::Kind::Nothing, 0};
}

FrameOutcome EmulatedDevice::OnFrame(std::span<const std::uint8_t> bytes) {
    if (unplugged_) {
        return {};
    }
    if (!model_.AwaitingFrame()) {
        return {model_.ReceiveFrame(bytes), false};
    }
    const auto fault = Decided(plan_.AtFrame(bytes));
    if (fault == FaultKind::ShortFrame) {
        model_.Abandon();
        return {bytes.empty() ? 0 : bytes.size() - 1, false};
    }
    echoFault_ = fault;
    const bool whole = bytes.size() == model_.AnnouncedLength();
    const std::size_t taken = model_.ReceiveFrame(bytes);
    return {taken, whole && model_.LastEffect() == FrameEffect::Finished};
}

std::span<const std::uint8_t> EmulatedDevice::OnEchoRead() {
    if (unplugged_) {
        return {};
    }
    const auto echo = model_.TakeEcho();
    if (echo.empty()) {
        return {};
    }
    const std::size_t length = echo.size();
    std::copy(echo.begin(), echo.end(), echo_.begin());
    std::size_t delivered = length;
    const auto fault = std::exchange(echoFault_, std::nullopt);
    switch (fault ? *fault : FaultKind::NoAck) { // no fault: deliver the echo as it is
    case FaultKind::ShortEcho:
        delivered = length - 1;
        break;
    case FaultKind::BadSum:
        echo_[length - 1] ^= 0xFF;
        break;
    case FaultKind::Mismatch:
        if (length >= 2) {
            echo_[(length - 1) / 2] ^= 0xFF;
            echo_[length - 1] = FrameSum(std::span(echo_.data(), length - 1));
        }
        break;
    default:
        break;
    }
    return std::span(echo_.data(), delivered);
}

DeviceCounters EmulatedDevice::Counters() const {
    return {exchanges_, model_.Counters(), faultsApplied_};
}

} // namespace orvusb
