/*
 * Plays the device behind the library's write and read calls as a small state machine: a header on
 * pipe 1 opens an exchange, then the acknowledgement, the frame and the echo must follow in that
 * order on pipes 0, 3 and 2. A call that does not fit the current stage gets 0 and sends the
 * device back to waiting for a header. The script chooses the fault at the header and again at the
 * frame. One mutex guards all of the state, so a worker thread can drive the device while a test
 * reads the records.
 */
#include "ScriptedDevice.h"

#include "orvusb/OrvUSBDevAdv.h"

#include <algorithm>
#include <cstring>

namespace scripted_device {
namespace {

struct State {
    std::mutex mutex;
    Script script;
    std::vector<Exchange> exchanges;
    std::vector<Call> calls;
    // The script's latest answer. It is kept between calls because a fault chosen at one write may
    // only show at the read that follows.
    Fault fault = Fault::None;
    unsigned expected = 0; // frame length announced by the header
    enum class Stage { Idle, AckDue, FrameDue, EchoDue } stage = Stage::Idle;
};

// A function-local static is built on first use, and that construction is thread-safe.
State& state() {
    static State s;
    return s;
}

// The header write appends the exchange before it asks, so the size is already the exchange's
// number counted from 1. The script runs with the mutex held and must not call Reset,
// ExchangeCount, Exchanges or Calls, which would lock the same non-recursive mutex again.
Fault Decide(State& s, const std::vector<uint8_t>* frame) {
    return s.script ? s.script(static_cast<unsigned>(s.exchanges.size()), frame) : Fault::None;
}

uint8_t SumOf(const std::vector<uint8_t>& bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return sum;
}

} // namespace

// The announced length may keep its old value, because it is read only in the FrameDue stage,
// which a new header must come before.
void Reset(Script script) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.script = std::move(script);
    s.exchanges.clear();
    s.calls.clear();
    s.fault = Fault::None;
    s.stage = State::Stage::Idle;
}

unsigned ExchangeCount() {
    std::lock_guard lock(state().mutex);
    return static_cast<unsigned>(state().exchanges.size());
}

std::vector<Exchange> Exchanges() {
    std::lock_guard lock(state().mutex);
    // The copy is made while the lock is still held, so the caller's list stays unaffected by
    // later exchanges.
    return state().exchanges;
}

std::vector<Call> Calls() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

} // namespace scripted_device

using namespace scripted_device;

extern "C" unsigned int ORVUSB_PIPE_CALL OrvUSBAdv_WriteData(unsigned int pipe,
                                                             unsigned char* buffer,
                                                             unsigned int length,
                                                             unsigned int timeout) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Recorded before the checks, so calls the device rejects are listed too.
    s.calls.push_back({true, pipe, length, timeout});
    // A header is accepted at any stage, so it also abandons an exchange left half done.
    if (pipe == 1 && length == 2) {
        s.exchanges.emplace_back();
        Exchange& e = s.exchanges.back();
        std::memcpy(e.header, buffer, 2);
        s.expected = (buffer[0] << 8) | buffer[1];
        // HeaderShort acts at once, and NoAck and Refuse wait for the acknowledgement read. Any
        // other answer given here has no effect, since the frame write asks again and overwrites
        // it.
        s.fault = Decide(s, nullptr);
        if (s.fault == Fault::HeaderShort) {
            s.stage = State::Stage::Idle;
            return 1;
        }
        s.stage = State::Stage::AckDue;
        return 2;
    }
    if (pipe == 3 && s.stage == State::Stage::FrameDue && length == s.expected) {
        Exchange& e = s.exchanges.back();
        e.frameSent = true;
        e.frame.assign(buffer, buffer + length);
        s.fault = Decide(s, &e.frame);
        s.stage = State::Stage::EchoDue;
        if (s.fault == Fault::FrameShort || s.fault == Fault::FrameLong) {
            s.stage = State::Stage::Idle;
            return s.fault == Fault::FrameShort ? length - 1 : length + 1;
        }
        return length;
    }
    s.stage = State::Stage::Idle; // out of protocol: the device waits for a new header
    return 0;
}

extern "C" unsigned int ORVUSB_PIPE_CALL OrvUSBAdv_ReadData(unsigned int pipe,
                                                            unsigned char* buffer,
                                                            unsigned int length,
                                                            unsigned int timeout) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back({false, pipe, length, timeout});
    if (pipe == 0 && s.stage == State::Stage::AckDue && length >= 1) {
        s.exchanges.back().ackRead = true;
        if (s.fault == Fault::NoAck) {
            s.stage = State::Stage::Idle;
            return 0;
        }
        buffer[0] = s.fault == Fault::Refuse ? 0x00 : 0x01;
        s.stage = s.fault == Fault::Refuse ? State::Stage::Idle : State::Stage::FrameDue;
        return 1;
    }
    if (pipe == 2 && s.stage == State::Stage::EchoDue) {
        Exchange& e = s.exchanges.back();
        e.echoRead = true;
        s.stage = State::Stage::Idle;
        // Faults alter a copy, so the recorded frame stays as it was sent.
        std::vector<uint8_t> echo = e.frame;
        switch (s.fault) {
        case Fault::EchoBadSum:
            echo.back() ^= 0x5A;
            break;
        case Fault::EchoMismatch:
            // The finishing frame 88 00 88 comes back as 88 01 89: the content is wrong but the
            // sum is right. The minimum keeps the index inside a frame of one byte.
            echo[std::min<size_t>(1, echo.size() - 1)] ^= 0x01;
            echo.back() = SumOf(echo, echo.size() - 1);
            break;
        case Fault::EchoZeros:
            std::fill(echo.begin(), echo.end(), 0);
            break;
        case Fault::EchoShort:
            echo.pop_back();
            break;
        default:
            break;
        }
        // Never writes more than the caller asked for, even when the echo is longer.
        const unsigned count = std::min<unsigned>(length, static_cast<unsigned>(echo.size()));
        std::memcpy(buffer, echo.data(), count);
        return count;
    }
    s.stage = State::Stage::Idle;
    return 0;
}
