#include "CommandFrames.h"

#include <cstring>

uint8_t FrameSum(const uint8_t* bytes, uint32_t count) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

uint32_t AppendFrameSum(uint8_t* frame, uint32_t length) {
    frame[length] = FrameSum(frame, length);
    return length + 1;
}

uint32_t BuildBlockWriteFrame(uint8_t* frame, uint32_t block, const uint8_t* data) {
    frame[0] = CMD_WRITE_BLOCK;
    frame[1] = static_cast<uint8_t>((block >> 8) & 0xFF);
    frame[2] = static_cast<uint8_t>(block & 0xFF);
    std::memcpy(frame + 3, data, FLASH_BLOCK_SIZE);
    return BLOCK_FRAME_LENGTH;
}

uint32_t BuildFinishFrame(uint8_t* frame) {
    frame[0] = CMD_FINISH;
    frame[1] = 0x00;
    return FINISH_FRAME_LENGTH;
}
