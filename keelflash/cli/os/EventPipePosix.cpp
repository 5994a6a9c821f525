/*
 * Wakes a polling loop through a pipe whose read end turns readable when Post writes a byte and
 * stays so until Clear drains it.
 */
#include "cli/os/EventPipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace cli {

EventPipe::EventPipe() {
    int ends[2];
    // Nonblocking: Post never waits on a full pipe, and Clear's loop ends at an empty one.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_read = ends[0];
        m_write = ends[1];
    }
}

EventPipe::~EventPipe() {
    if (m_read >= 0) {
        ::close(m_read);
    }
    if (m_write >= 0) {
        ::close(m_write);
    }
}

void EventPipe::Post() {
    const char byte = 1;
    // A full pipe is readable already.
    [[maybe_unused]] const ssize_t written = ::write(m_write, &byte, 1);
}

void EventPipe::Clear() {
    char chunk[64];
    while (::read(m_read, chunk, sizeof chunk) > 0) {
    }
}

} // namespace cli
