#include "orvusb/backends/emulator/DeviceModel.h"

#include <algorithm>

namespace orvusb {

std::uint8_t FrameSum(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t byte : bytes) {
        sum += byte;
    }
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

DeviceModel::DeviceModel() : m_flash(FLASH_SIZE, 0xFF) {}

void DeviceModel::ReceiveHeader(std::span<const std::uint8_t> bytes) {
    ++m_counters.headers;
    m_state = State::Idle;
    m_announced = 0;
    if (bytes.size() != 2) {
        return;
    }
    const std::size_t length = (std::size_t{bytes[0]} << 8) | bytes[1];
    if (length == 0 || length > MAX_FRAME_LENGTH) {
        return;
    }
    m_announced = length;
    m_state = State::AckPending;
}

std::optional<std::uint8_t> DeviceModel::TakeAck() {
    if (m_state != State::AckPending) {
        return std::nullopt;
    }
    m_state = State::AwaitFrame;
    ++m_counters.acks;
    return ACK_ACCEPTED;
}

void DeviceModel::Abandon() {
    m_state = State::Idle;
}

std::size_t DeviceModel::ReceiveFrame(std::span<const std::uint8_t> bytes) {
    if (m_state != State::AwaitFrame) {
        return 0;
    }
    if (bytes.size() != m_announced) {
        m_state = State::Idle;
        return bytes.size();
    }
    std::copy(bytes.begin(), bytes.end(), m_frame.begin());
    ++m_counters.frames;
    m_lastEffect = Act(std::span(m_frame.data(), m_announced));
    m_state = State::EchoPending;
    return bytes.size();
}

FrameEffect DeviceModel::Act(std::span<const std::uint8_t> frame) {
    const std::size_t n = frame.size() - 1;
    if (FrameSum(frame.first(n)) != frame[n]) {
        return FrameEffect::Ignored;
    }
    if (frame.size() == BLOCK_FRAME_LENGTH && frame[0] == BLOCK_WRITE_CODE) {
        const std::size_t block = (std::size_t{frame[1]} << 8) | frame[2];
        if (block >= BLOCK_COUNT) {
            return FrameEffect::Ignored;
        }
        std::copy_n(frame.begin() + 3, BLOCK_SIZE, m_flash.begin() + block * BLOCK_SIZE);
        ++m_counters.blocksStored;
        return FrameEffect::BlockStored;
    }
    if (frame.size() == FINISH_FRAME_LENGTH && frame[0] == FINISH_CODE && frame[1] == 0x00) {
        ++m_counters.finishes;
        return FrameEffect::Finished;
    }
    return FrameEffect::Ignored;
}

std::span<const std::uint8_t> DeviceModel::TakeEcho() {
    if (m_state != State::EchoPending) {
        return {};
    }
    m_state = State::Idle;
    ++m_counters.echoes;
    return std::span(m_frame.data(), m_announced);
}

} // namespace orvusb
