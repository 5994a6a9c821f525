#include "InterruptPipe.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void InterruptPipe::Block() {
    const sigset_t set = Signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptPipe::InterruptPipe() {
    Block();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_read = ends[0];
        m_write = ends[1];
    }
    m_watcher = std::thread([this] { Watch(); });
}

InterruptPipe::~InterruptPipe() {
    m_ending = true;
    m_watcher.join();
    if (m_read >= 0)
        ::close(m_read);
    if (m_write >= 0)
        ::close(m_write);
}

int InterruptPipe::Take() {
    unsigned char signal = 0;
    return ::read(m_read, &signal, 1) == 1 ? signal : 0;
}

void InterruptPipe::Watch() {
    const sigset_t set = Signals();
    const timespec poll{0, 100 * 1000 * 1000};
    while (!m_ending) {
        const int signal = sigtimedwait(&set, nullptr, &poll);
        if (signal <= 0)
            continue;
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(m_write, &byte, 1);
    }
}
