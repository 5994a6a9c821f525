// The outcome of every exchange with the device: 0 for success, otherwise the step that failed.
#pragma once

#include <cstdint>

using LinkStatus = uint8_t;

constexpr LinkStatus LINK_OK = 0;
constexpr LinkStatus LINK_HEADER_FAILED = 1;  // the length header was not written whole on pipe 1
constexpr LinkStatus LINK_NO_ACK = 2;         // the acknowledgement read did not give one byte
constexpr LinkStatus LINK_ACK_REFUSED = 3;    // the acknowledgement byte was not 0x01
constexpr LinkStatus LINK_PAYLOAD_FAILED = 4; // the frame was not written whole on pipe 3
constexpr LinkStatus LINK_ECHO_BAD = 5;       // echo short, wrong sum, or not the frame sent
