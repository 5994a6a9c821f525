#include "link/FrameExchange.h"

#include "kernel32/Kernel32.h"
#include "link/CommandFrames.h"
#include "orvusb/OrvUSBDevAdv.h"

#include <cstring>

uint8_t g_txFrame[FRAME_BUFFER_SIZE];
uint8_t g_rxFrame[FRAME_BUFFER_SIZE];

LinkStatus ExchangeFrame(uint32_t length, uint32_t timeout) {
    if (length == 0 || length > FRAME_BUFFER_SIZE) {
        return LINK_HEADER_FAILED; // nothing that could be announced; never touch past the buffers
    }

    // A failed exchange leaves a zeroed echo behind, which the block write's comparison relies on.
    std::memset(g_rxFrame, 0, length);

    uint8_t header[2] = {static_cast<uint8_t>((length >> 8) & 0xFF),
                         static_cast<uint8_t>(length & 0xFF)};
    if (OrvUSBAdv_WriteData(PIPE_HEADER, header, 2, HANDSHAKE_TIMEOUT_MS) != 2) {
        return LINK_HEADER_FAILED;
    }

    uint8_t ack = 0;
    if (OrvUSBAdv_ReadData(PIPE_ACK, &ack, 1, HANDSHAKE_TIMEOUT_MS) != 1) {
        return LINK_NO_ACK;
    }
    if (ack != ACK_ACCEPTED) {
        return LINK_ACK_REFUSED;
    }

    if (OrvUSBAdv_WriteData(PIPE_FRAME, g_txFrame, length, timeout) != length) {
        return LINK_PAYLOAD_FAILED;
    }
    if (OrvUSBAdv_ReadData(PIPE_ECHO, g_rxFrame, length, timeout) != length) {
        return LINK_ECHO_BAD;
    }

    // Gives the device its breath before the next header.
    Sleep(EXCHANGE_PAUSE_MS);
    return LINK_OK;
}

LinkStatus SendSummedFrame(uint32_t length, uint32_t timeout) {
    if (length >= FRAME_BUFFER_SIZE) {
        return LINK_HEADER_FAILED; // no room for the sum byte
    }
    if (LinkStatus status = ExchangeFrame(AppendFrameSum(g_txFrame, length), timeout);
        status != LINK_OK) {
        return status;
    }

    return FrameSum(g_rxFrame, length) == g_rxFrame[length] ? LINK_OK : LINK_ECHO_BAD;
}
