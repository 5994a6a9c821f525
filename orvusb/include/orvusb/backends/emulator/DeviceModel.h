// The device's firmware as the host sees it through its four pipes, and nothing else: it knows no
// transport, no clock and no faults. A transport (the emulator inside the library, or a USB gadget
// program) hands it the bytes the host wrote and asks it what the host may read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvusb {

inline constexpr std::size_t FLASH_SIZE = 16u * 1024u * 1024u;
inline constexpr std::size_t BLOCK_SIZE = 4096;
inline constexpr std::size_t BLOCK_COUNT = FLASH_SIZE / BLOCK_SIZE;
inline constexpr std::size_t MAX_FRAME_LENGTH = 4100;
inline constexpr std::size_t BLOCK_FRAME_LENGTH = 4100; // code, two block bytes, data, sum
inline constexpr std::size_t FINISH_FRAME_LENGTH = 3;   // code, 0x00, sum
inline constexpr std::uint8_t BLOCK_WRITE_CODE = 0x38;
inline constexpr std::uint8_t FINISH_CODE = 0x88;
inline constexpr std::uint8_t ACK_ACCEPTED = 0x01;

// What a whole frame made the device do.
enum class FrameEffect {
    Ignored,     // wrong sum, unknown command, block number past the flash
    BlockStored, // a block-write frame with a correct sum
    Finished,    // a finishing frame with a correct sum: the upgrade is complete
};

struct ModelCounters {
    std::uint64_t headers = 0;
    std::uint64_t acks = 0;
    std::uint64_t frames = 0;
    std::uint64_t blocksStored = 0;
    std::uint64_t finishes = 0;
    std::uint64_t echoes = 0;
};

class DeviceModel {
public:
    // The flash starts erased (every byte 0xFF).
    DeviceModel();

    // The host wrote `bytes` on the header pipe. Every header starts a new exchange, whatever
    // the previous one left behind; only a two-byte header announcing 1 to 4100 bytes is answered
    // with an acknowledgement.
    void ReceiveHeader(std::span<const std::uint8_t> bytes);

    // The acknowledgement the device has for the host, once per accepted header.
    std::optional<std::uint8_t> TakeAck();

    // The device gives up the current exchange (it refused or withheld the acknowledgement):
    // nothing more is accepted or delivered until the next header.
    void Abandon();

    // Whether the device is waiting for a frame, i.e. the host has read the acknowledgement.
    bool AwaitingFrame() const { return m_state == State::AwaitFrame; }
    std::size_t AnnouncedLength() const { return m_announced; }

    // The host wrote `bytes` on the frame pipe. Returns how many bytes the device took: all of
    // them while it awaits a frame, none otherwise. Only a write of exactly the announced length
    // is a whole frame; a shorter or longer one is dropped and leaves nothing to echo.
    std::size_t ReceiveFrame(std::span<const std::uint8_t> bytes);
    // What the last whole frame did.
    FrameEffect LastEffect() const { return m_lastEffect; }

    // The echo of the whole frame just received (empty when there is none), delivered once.
    std::span<const std::uint8_t> TakeEcho();

    std::span<std::uint8_t> Flash() { return m_flash; }
    std::span<const std::uint8_t> Flash() const { return m_flash; }
    const ModelCounters& Counters() const { return m_counters; }

private:
    enum class State { Idle, AckPending, AwaitFrame, EchoPending };

    FrameEffect Act(std::span<const std::uint8_t> frame);

    std::vector<std::uint8_t> m_flash;
    std::array<std::uint8_t, MAX_FRAME_LENGTH> m_frame{};
    State m_state = State::Idle;
    std::size_t m_announced = 0;
    FrameEffect m_lastEffect = FrameEffect::Ignored;
    ModelCounters m_counters;
};

// The 8-bit sum of `bytes`, as the frames carry it.
std::uint8_t FrameSum(std::span<const std::uint8_t> bytes);

} // namespace orvusb
