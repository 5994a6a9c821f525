/*
 * Queues each signal in a non-blocking pipe for the object's lifetime, so neither the handler's
 * write nor Take's read can stall.
 */
#include "cli/fleet/InterruptPipe.h"

#include "cli/os/SignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>

namespace cli {

InterruptPipe::InterruptPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_read = ends[0];
        m_write = ends[1];
    }
    SignalWatcher::SetHandler([this](int signal) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(m_write, &byte, 1);
    });
}

InterruptPipe::~InterruptPipe() {
    // Goes before the closes: the handler writes to m_write through this object.
    SignalWatcher::SetHandler({});
    if (m_read >= 0) {
        ::close(m_read);
    }
    if (m_write >= 0) {
        ::close(m_write);
    }
}

int InterruptPipe::Take() {
    unsigned char signal = 0;
    // One byte per call; later signals stay queued and keep the descriptor readable for the next
    // poll.
    return ::read(m_read, &signal, 1) == 1 ? signal : 0;
}

} // namespace cli
