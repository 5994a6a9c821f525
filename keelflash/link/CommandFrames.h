// The bytes of the device's two command frames and their sum, built wherever the caller says:
// the commands build them in g_txFrame, and whatever must know what an upgrade puts on the frame
// pipe (a digest of a run, say) builds the very same bytes.
#pragma once

#include "package/FlashImage.h"

#include <cstdint>

constexpr uint8_t CMD_WRITE_BLOCK = 0x38; // the ASCII digit 8
constexpr uint8_t CMD_FINISH = 0x88;
constexpr uint32_t BLOCK_FRAME_LENGTH = 3 + FLASH_BLOCK_SIZE; // code, block number, data
constexpr uint32_t FINISH_FRAME_LENGTH = 2;                   // code, 0x00

// The 8-bit sum of count bytes, each taken as unsigned.
uint8_t FrameSum(const uint8_t* bytes, uint32_t count);

// Stores the sum of frame[0..length-1] at frame[length]; returns length + 1.
uint32_t AppendFrameSum(uint8_t* frame, uint32_t length);

// The block-write command (bits 15..0 of block go out) before its sum; returns its length.
uint32_t BuildBlockWriteFrame(uint8_t* frame, uint32_t block,
                              const uint8_t* data /* FLASH_BLOCK_SIZE bytes */);

// The finishing command before its sum; returns its length.
uint32_t BuildFinishFrame(uint8_t* frame);
