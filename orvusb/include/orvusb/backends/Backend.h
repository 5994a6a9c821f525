// What the two exported pipe calls dispatch to: one device, reached one way (USB or emulator).
#pragma once

#include "orvusb/OrvUSBDevAdvExt.h"

#include <cstdint>
#include <string>

namespace orvusb {

// The pipes of the device, each in one direction only; pipe N is the Nth endpoint of the device's
// interface.
inline constexpr unsigned ACK_PIPE = 0;    // device to host
inline constexpr unsigned HEADER_PIPE = 1; // host to device
inline constexpr unsigned ECHO_PIPE = 2;   // device to host
inline constexpr unsigned FRAME_PIPE = 3;  // host to device
inline constexpr unsigned PIPE_COUNT = 4;

inline bool IsInPipe(unsigned pipe) {
    return pipe == ACK_PIPE || pipe == ECHO_PIPE;
}

// Whether the device can be used, and if not, why, in one line.
struct Readiness {
    OrvUSBAdvExt_Status status = ORVUSB_EXT_OK;
    std::string reason;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Each returns the number of bytes actually transferred, 0 when the device cannot be used.
    virtual unsigned Write(unsigned pipe, const std::uint8_t* data, unsigned length,
                           unsigned timeout) = 0;
    virtual unsigned Read(unsigned pipe, std::uint8_t* data, unsigned length, unsigned timeout) = 0;

    // Makes the device ready as the first pipe call would, without printing anything.
    virtual Readiness Prepare() = 0;
};

} // namespace orvusb
