// The interrupt pipe on Windows: the console's control events (SignalWatcherWin32.cpp) reach the
// supervisor's loop through a channel of its wait (FleetChannelWin32.h).
#include "cli/fleet/InterruptPipe.h"

#include "cli/os/FleetChannelWin32.h"
#include "cli/os/FleetPoll.h"
#include "cli/os/SignalWatcher.h"

namespace cli {

namespace {
// SESSION_END has no signal's number; it travels as a byte of its own.
constexpr unsigned char SESSION_END_BYTE = 0xFF;
} // namespace

InterruptPipe::InterruptPipe() {
    m_read = FleetChannel::Open();
    SignalWatcher::SetHandler([channel = m_read](int signal) {
        const char byte = static_cast<char>(signal == SignalWatcher::SESSION_END
                                                ? SESSION_END_BYTE
                                                : static_cast<unsigned char>(signal));
        FleetChannel::Put(channel, &byte, 1);
    });
}

InterruptPipe::~InterruptPipe() {
    SignalWatcher::SetHandler({});
    FleetChannel::Close(m_read);
}

int InterruptPipe::Take() {
    unsigned char signal = 0;
    if (FleetRead(m_read, &signal, 1) != 1) {
        return 0;
    }
    return signal == SESSION_END_BYTE ? SignalWatcher::SESSION_END : signal;
}

} // namespace cli
