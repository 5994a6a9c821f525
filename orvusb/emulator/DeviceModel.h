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

inline constexpr std::size_t kFlashSize = 16u * 1024u * 1024u;
inline constexpr std::size_t kBlockSize = 4096;
inline constexpr std::size_t kBlockCount = kFlashSize / kBlockSize;
inline constexpr std::size_t kMaxFrameLength = 4100;
inline constexpr std::size_t kBlockFrameLength = 4100; // code, two block bytes, data, sum
inline constexpr std::size_t kFinishFrameLength = 3;   // code, 0x00, sum
inline constexpr std::uint8_t kBlockWriteCode = 0x38;
inline constexpr std::uint8_t kFinishCode = 0x88;
inline constexpr std::uint8_t kAckAccepted = 0x01;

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
    bool AwaitingFrame() const { return state_ == State::AwaitFrame; }
    std::size_t AnnouncedLength() const { return announced_; }

    // The host wrote `bytes` on the frame pipe. Returns how many bytes the device took: all of
    // them while it awaits a frame, none otherwise. Only a write of exactly the announced length
    // is a whole frame; a shorter or longer one is dropped and leaves nothing to echo.
    std::size_t ReceiveFrame(std::span<const std::uint8_t> bytes);
    // What the last whole frame did.
    FrameEffect LastEffect() const { return lastEffect_; }

    // The echo of the whole frame just received (empty when there is none), delivered once.
    std::span<const std::uint8_t> TakeEcho();

    std::span<std::uint8_t> Flash() { return flash_; }
    std::span<const std::uint8_t> Flash() const { return flash_; }
    const ModelCounters& Counters() const { return counters_; }

private:
    enum class State { Idle, AckPending, AwaitFrame, EchoPending };

    FrameEffect Act(std::span<const std::uint8_t> frame);

    std::vector<std::uint8_t> flash_;
    std::array<std::uint8_t, kMaxFrameLength> frame_{};
    State state_ = State::Idle;
    std::size_t announced_ = 0;
    FrameEffect lastEffect_ = FrameEffect::Ignored;
    ModelCounters counters_;
};

// The 8-bit sum of `bytes`, as the frames carry it.
std::uint8_t FrameSum(std::span<const std::uint8_t> bytes);

} // namespace orvusb
