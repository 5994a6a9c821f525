// The device's two commands. Each builds its frame at the start of g_txFrame and sends it with
// SendSummedFrame; both leave the frame sent in g_txFrame and the echo in g_rxFrame.
#pragma once

#include "link/CommandFrames.h"
#include "link/LinkStatus.h"

#include <cstdint>

constexpr uint32_t COMMAND_TIMEOUT_MS = 1000;

// Sends one 4096-byte block (bits 15..0 of block go out) and checks that the echo is the frame
// sent, byte for byte. Returns 0 or 5: any failure of the exchange shows as a differing echo.
LinkStatus WriteFlashBlock(uint32_t block, const uint8_t* data /* FLASH_BLOCK_SIZE bytes */);

// Tells the device that every block has been sent; the echo is judged by its sum alone.
LinkStatus FinishUpgrade();
