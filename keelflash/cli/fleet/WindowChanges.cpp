#include "cli/fleet/WindowChanges.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

namespace {

// The write end, for the handler: set before the handler is installed, cleared after it is gone.
volatile sig_atomic_t g_write = -1;
struct sigaction g_previous {};

void Changed(int) {
    const int saved = errno;
    const unsigned char byte = 1;
    // A full pipe already tells of a change.
    [[maybe_unused]] const ssize_t written = ::write(g_write, &byte, 1);
    errno = saved;
}

} // namespace

WindowChanges::WindowChanges() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_read = ends[0];
    g_write = ends[1];
    struct sigaction action {};
    action.sa_handler = Changed;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, &g_previous);
}

WindowChanges::~WindowChanges() {
    if (m_read < 0) {
        return;
    }
    sigaction(SIGWINCH, &g_previous, nullptr);
    const int write = g_write;
    g_write = -1;
    ::close(write);
    ::close(m_read);
}

bool WindowChanges::Take() {
    bool changed = false;
    unsigned char bytes[64];
    while (m_read >= 0 && ::read(m_read, bytes, sizeof bytes) > 0) {
        changed = true;
    }
    return changed;
}

TerminalSize SizeOfTerminal(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return {};
    }
    return {size.ws_col, size.ws_row};
}

} // namespace cli
