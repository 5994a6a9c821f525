/*
 * Puts a byte into a channel to wake FleetPoll, and clears it by reading until FleetRead returns
 * -1 for an empty channel.
 */
#include "cli/os/EventPipe.h"

#include "cli/os/FleetChannelWin32.h"
#include "cli/os/FleetPoll.h"

namespace cli {

EventPipe::EventPipe() : m_read(FleetChannel::Open()) {}

EventPipe::~EventPipe() {
    FleetChannel::Close(m_read);
}

void EventPipe::Post() {
    const char byte = 1;
    FleetChannel::Put(m_read, &byte, 1);
}

void EventPipe::Clear() {
    char chunk[64];
    while (FleetRead(m_read, chunk, sizeof chunk) > 0) {
    }
}

} // namespace cli
