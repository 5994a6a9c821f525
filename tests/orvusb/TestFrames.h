// Frames as the upgrade program builds them, and one exchange driven through a backend the way
// the program drives it, stopping at the first step that fails.
#pragma once

#include "orvusb/backends/Backend.h"
#include "orvusb/backends/emulator/DeviceModel.h"

#include <cstdint>
#include <vector>

namespace orvusb::test {

inline std::vector<std::uint8_t> Summed(std::vector<std::uint8_t> frame) {
    frame.push_back(FrameSum(frame));
    return frame;
}

// A block-write frame whose data byte i is (seed + i) & 0xFF.
inline std::vector<std::uint8_t> BlockFrame(unsigned block, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> frame{BLOCK_WRITE_CODE, static_cast<std::uint8_t>(block >> 8),
                                    static_cast<std::uint8_t>(block & 0xFF)};
    for (unsigned i = 0; i < BLOCK_SIZE; ++i) {
        frame.push_back(static_cast<std::uint8_t>(seed + i));
    }
    return Summed(frame);
}

inline std::vector<std::uint8_t> FinishFrame(std::uint8_t second = 0x00) {
    return Summed({FINISH_CODE, second});
}

struct ExchangeResult {
    int failedStep = 0; // 0: all four steps took their whole count; else 1 to 4
    unsigned header = 0;
    unsigned ackCount = 0;
    std::uint8_t ack = 0xEE;
    unsigned frame = 0;
    unsigned echoCount = 0;
    std::vector<std::uint8_t> echo;
};

inline ExchangeResult Exchange(Backend& backend, std::vector<std::uint8_t> frame,
                               unsigned timeout = 1000) {
    ExchangeResult result;
    const auto length = static_cast<unsigned>(frame.size());
    std::uint8_t header[2] = {static_cast<std::uint8_t>(length >> 8),
                              static_cast<std::uint8_t>(length & 0xFF)};
    result.header = backend.Write(HEADER_PIPE, header, 2, 1000);
    if (result.header != 2) {
        result.failedStep = 1;
        return result;
    }
    result.ackCount = backend.Read(ACK_PIPE, &result.ack, 1, 1000);
    if (result.ackCount != 1 || result.ack != ACK_ACCEPTED) {
        result.failedStep = 2;
        return result;
    }
    result.frame = backend.Write(FRAME_PIPE, frame.data(), length, timeout);
    if (result.frame != length) {
        result.failedStep = 3;
        return result;
    }
    result.echo.assign(length, 0);
    result.echoCount = backend.Read(ECHO_PIPE, result.echo.data(), length, timeout);
    result.echo.resize(result.echoCount);
    if (result.echoCount != length) {
        result.failedStep = 4;
    }
    return result;
}

} // namespace orvusb::test
