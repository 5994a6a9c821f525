#include "link/DeviceCommands.h"

#include "link/FrameExchange.h"
#include "package/FlashImage.h"

#include <cstring>

static_assert(BLOCK_FRAME_LENGTH + 1 == FRAME_BUFFER_SIZE);

LinkStatus WriteFlashBlock(uint32_t block, const uint8_t* data) {
    const uint32_t length = BuildBlockWriteFrame(g_txFrame, block, data);
    const LinkStatus status = SendSummedFrame(length, COMMAND_TIMEOUT_MS);

    // Compared whatever the exchange returned: a failed exchange left a zeroed echo, which
    // differs from the code byte, so a block write reports only success or a bad echo.
    if (std::memcmp(g_rxFrame, g_txFrame, length) != 0) {
        return LINK_ECHO_BAD;
    }
    return status;
}

LinkStatus FinishUpgrade() {
    return SendSummedFrame(BuildFinishFrame(g_txFrame), COMMAND_TIMEOUT_MS);
}
