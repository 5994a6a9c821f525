// A stand-in for the device library, linked in place of it: a device that follows the protocol
// and echoes every frame, with faults scripted by the test and every exchange recorded. It lets
// the commands and the worker be tested on cases the emulator cannot express (an echo of the
// test's choosing) and at a pace no real device has.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace scripted_device {

// What the device does with one exchange.
enum class Fault {
    None,
    HeaderShort,  // the header write reports 1 byte
    NoAck,        // the acknowledgement read delivers nothing
    Refuse,       // the acknowledgement byte is 0x00
    FrameShort,   // the frame write reports one byte less
    FrameLong,    // the frame write reports one byte more
    EchoShort,    // the echo read delivers one byte less
    EchoBadSum,   // the echo's last byte is changed
    EchoMismatch, // echo byte 1 is changed and the sum byte fixed to match
    EchoZeros,    // the echo is all zero bytes
};

// One exchange as the device saw it.
struct Exchange {
    uint8_t header[2] = {};
    bool ackRead = false;
    bool frameSent = false;
    std::vector<uint8_t> frame; // what arrived on pipe 3
    bool echoRead = false;
};

struct Call {
    bool write;
    unsigned pipe;
    unsigned length;
    unsigned timeout;
    bool operator==(const Call&) const = default;
};

// Decides an exchange's fault: called at the header with frame null (only the handshake faults
// act there), and again when the frame arrives, with the frame.
using Script =
    std::function<Fault(unsigned exchange /* from 1 */, const std::vector<uint8_t>* frame)>;

// Forgets every exchange and installs a script (none: every exchange succeeds).
void Reset(Script script = nullptr);
// How many exchanges have begun (headers seen); cheap enough to call at every pause.
unsigned ExchangeCount();

std::vector<Exchange> Exchanges();
std::vector<Call> Calls();

} // namespace scripted_device
