// The only road to the device: one frame out, its echo back, over four pipes of the device
// library. Worker thread only, one exchange at a time.
#pragma once

#include "link/LinkStatus.h"

#include <cstddef>
#include <cstdint>

// The largest frame ever sent: the 4099-byte block-write frame plus its sum byte.
constexpr size_t FRAME_BUFFER_SIZE = 4100;

// Pipes of the device library, each used in one direction only.
constexpr unsigned PIPE_ACK = 0;    // device to host: the one-byte acknowledgement
constexpr unsigned PIPE_HEADER = 1; // host to device: the two-byte length header
constexpr unsigned PIPE_ECHO = 2;   // device to host: the echo of the frame
constexpr unsigned PIPE_FRAME = 3;  // host to device: the frame

// The header and the acknowledgement wait this long whatever the caller's timeout.
constexpr unsigned HANDSHAKE_TIMEOUT_MS = 1000;
constexpr uint8_t ACK_ACCEPTED = 0x01;
// A successful exchange ends with this pause, the device's breath before the next header.
constexpr unsigned EXCHANGE_PAUSE_MS = 1;

// The frame to send, from byte 0; after an exchange it still holds the frame as sent.
extern uint8_t g_txFrame[FRAME_BUFFER_SIZE];
// The echo of the latest exchange, from byte 0.
extern uint8_t g_rxFrame[FRAME_BUFFER_SIZE];

// Sends bytes 0..length-1 of g_txFrame (length 1..4100) and reads the echo into g_rxFrame;
// timeout (ms) is for the frame and the echo. Does not look at the echo's content.
LinkStatus ExchangeFrame(uint32_t length, uint32_t timeout);

// Appends the 8-bit sum of the length command bytes already in g_txFrame (length at most 4099),
// exchanges the summed frame and checks that the echo's last byte is the sum of the bytes before.
LinkStatus SendSummedFrame(uint32_t length, uint32_t timeout);
