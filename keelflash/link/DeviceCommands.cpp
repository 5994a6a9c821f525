#include "DeviceCommands.h"

#include "FlashImage.h"
#include "FrameExchange.h"

#include <cstring>

namespace {
constexpr uint32_t BLOCK_FRAME_LENGTH = 3 + FLASH_BLOCK_SIZE; // code, block number, data
constexpr uint32_t FINISH_FRAME_LENGTH = 2;                   // code, 0x00
static_assert(BLOCK_FRAME_LENGTH + 1 == FRAME_BUFFER_SIZE);
} // namespace

LinkStatus WriteFlashBlock(uint32_t block, const uint8_t* data) {
    g_txFrame[0] = CMD_WRITE_BLOCK;
    g_txFrame[1] = static_cast<uint8_t>((block >> 8) & 0xFF);
    g_txFrame[2] = static_cast<uint8_t>(block & 0xFF);
    std::memcpy(g_txFrame + 3, data, FLASH_BLOCK_SIZE);

    const LinkStatus status = SendSummedFrame(BLOCK_FRAME_LENGTH, COMMAND_TIMEOUT_MS);

    // Compared whatever the exchange returned: a failed exchange left a zeroed echo, which
    // differs from the code byte, so a block write reports only success or a bad echo.
    if (std::memcmp(g_rxFrame, g_txFrame, BLOCK_FRAME_LENGTH) != 0)
        return LINK_ECHO_BAD;
    return status;
}

LinkStatus FinishUpgrade() {
    g_txFrame[0] = CMD_FINISH;
    g_txFrame[1] = 0x00;
    return SendSummedFrame(FINISH_FRAME_LENGTH, COMMAND_TIMEOUT_MS);
}
