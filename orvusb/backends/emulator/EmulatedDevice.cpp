#include "orvusb/backends/emulator/EmulatedDevice.h"

#include <algorithm>
#include <utility>

namespace orvusb {

EmulatedDevice::EmulatedDevice(FaultPlan plan) : m_plan(std::move(plan)) {}

std::optional<FaultKind> EmulatedDevice::Decided(std::optional<FaultKind> fault) {
    if (fault) {
        ++m_faultsApplied;
    }
    return fault;
}

std::size_t EmulatedDevice::OnHeader(std::span<const std::uint8_t> bytes) {
    if (m_unplugged) {
        return 0;
    }
    ++m_exchanges;
    m_ackFault.reset();
    m_echoFault.reset();
    const std::size_t announced =
        bytes.size() == 2 ? (std::size_t{bytes[0]} << 8) | bytes[1] : std::size_t{0};
    const auto fault = Decided(m_plan.AtHeader(m_exchanges, announced));
    if (fault == FaultKind::Unplug) {
        m_unplugged = true;
        return 0;
    }
    if (fault == FaultKind::NoHeader) {
        // Only the first byte got through: the device sees a broken header and will not answer.
        const auto received = bytes.first(std::min<std::size_t>(bytes.size(), 1));
        m_model.ReceiveHeader(received);
        return received.size();
    }
    m_ackFault = fault;
    m_model.ReceiveHeader(bytes);
    return bytes.size();
}

AckAnswer EmulatedDevice::OnAckRead() {
    if (m_unplugged) {
        return {AckAnswer::Kind::Nothing, 0};
    }
    const auto fault = std::exchange(m_ackFault, std::nullopt);
    if (fault) {
        m_model.Abandon();
        switch (*fault) {
        case FaultKind::Refuse:
            return {AckAnswer::Kind::Byte, 0x00};
        case FaultKind::Timeout:
            return {AckAnswer::Kind::Withheld, 0};
        default:
            return {AckAnswer::Kind::Nothing, 0};
        }
    }
    if (const auto ack = m_model.TakeAck()) {
        return {AckAnswer::Kind::Byte, *ack};
    }
    return {AckAnswer::Kind::Nothing, 0};
}

FrameOutcome EmulatedDevice::OnFrame(std::span<const std::uint8_t> bytes) {
    if (m_unplugged) {
        return {};
    }
    if (!m_model.AwaitingFrame()) {
        return {m_model.ReceiveFrame(bytes), false};
    }
    const auto fault = Decided(m_plan.AtFrame(bytes));
    if (fault == FaultKind::ShortFrame) {
        m_model.Abandon();
        return {bytes.empty() ? 0 : bytes.size() - 1, false};
    }
    m_echoFault = fault;
    const bool whole = bytes.size() == m_model.AnnouncedLength();
    const std::size_t taken = m_model.ReceiveFrame(bytes);
    return {taken, whole && m_model.LastEffect() == FrameEffect::Finished};
}

std::span<const std::uint8_t> EmulatedDevice::OnEchoRead() {
    if (m_unplugged) {
        return {};
    }
    const auto echo = m_model.TakeEcho();
    if (echo.empty()) {
        return {};
    }
    const std::size_t length = echo.size();
    std::copy(echo.begin(), echo.end(), m_echo.begin());
    std::size_t delivered = length;
    const auto fault = std::exchange(m_echoFault, std::nullopt);
    switch (fault ? *fault : FaultKind::NoAck) { // no fault: deliver the echo as it is
    case FaultKind::ShortEcho:
        delivered = length - 1;
        break;
    case FaultKind::BadSum:
        m_echo[length - 1] ^= 0xFF;
        break;
    case FaultKind::Mismatch:
        if (length >= 2) {
            m_echo[(length - 1) / 2] ^= 0xFF;
            m_echo[length - 1] = FrameSum(std::span(m_echo.data(), length - 1));
        }
        break;
    default:
        break;
    }
    return std::span(m_echo.data(), delivered);
}

DeviceCounters EmulatedDevice::Counters() const {
    return {m_exchanges, m_model.Counters(), m_faultsApplied};
}

} // namespace orvusb
