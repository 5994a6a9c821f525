#include "cli/os/SignalDispatch.h"
#include "cli/os/SignalWatcher.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cli {

namespace SignalWatcher {
namespace {

// SIGQUIT (Ctrl-\) is taken as SIGTERM: ending at once with a core would leave an emulated
// device's flash unsaved and a device half-written without the warning.
constexpr int WATCHED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The watched signals that the parent did not tell the process to ignore, as found at Start: an
// ignored one stays ignored, and out of the signal descriptor (a blocked signal still queues
// there even when ignored).
sigset_t g_watched;

// The write end is used by the handler only, which may run on any thread that left the signals
// unblocked; a write of one byte to a pipe is async-signal-safe and atomic.
int g_pipe[2] = {-1, -1};

// Set from the moment the watcher wakes until the signal it took has been handled: between its
// read and its dispatch a signal is no longer pending, yet not handled either.
std::atomic<bool> g_inFlight{false};

void Forward(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void Dispatch(int signal) {
    if (signal == SIGQUIT) {
        signal = SIGTERM;
    }
    SignalWatcher::Dispatch(signal, signal);
}

// A background job's SIGINT and nohup's SIGHUP come ignored from the parent.
sigset_t WatchedSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : WATCHED) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler != SIG_IGN) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

// Signals sent to the process reach this thread through the signal descriptor while every thread
// blocks them, and through the pipe when a thread started before main took one.
void* Watch(void* descriptor) {
    const int signals = static_cast<int>(reinterpret_cast<intptr_t>(descriptor));
    for (;;) {
        pollfd ready[2] = {{signals, POLLIN, 0}, {g_pipe[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            continue;
        }
        g_inFlight = true;
        int signal = 0;
        signalfd_siginfo info{};
        unsigned char byte = 0;
        if ((ready[0].revents & POLLIN) != 0 &&
            ::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            signal = static_cast<int>(info.ssi_signo);
        } else if ((ready[1].revents & POLLIN) != 0 && ::read(g_pipe[0], &byte, 1) == 1) {
            signal = byte;
        }
        if (signal != 0) {
            Dispatch(signal);
        }
        g_inFlight = false;
    }
    return nullptr;
}

} // namespace

void Start() {
    static std::once_flag started;
    std::call_once(started, [] {
        // Dispositions first: blocking an ignored signal would queue it for the descriptor.
        const sigset_t set = WatchedSet();
        g_watched = set;
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const int signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signals < 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            // Unwatched but not lost: the signals keep their usual effect.
            std::perror("keelflash-cli: cannot watch signals");
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            return;
        }
        for (const int signal : WATCHED) {
            if (sigismember(&g_watched, signal) != 1) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = Forward;
            action.sa_flags = SA_RESTART;
            sigfillset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
        }
        pthread_t thread;
        if (pthread_create(&thread, nullptr, Watch,
                           reinterpret_cast<void*>(static_cast<intptr_t>(signals))) != 0) {
            std::perror("keelflash-cli: cannot watch signals");
            for (const int signal : WATCHED) {
                if (sigismember(&g_watched, signal) == 1) {
                    std::signal(signal, SIG_DFL);
                }
            }
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            return;
        }
        pthread_detach(thread);
    });
}

void HandleSignalInFlight() {
    for (;;) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        bool waiting = g_inFlight;
        for (const int signal : WATCHED) {
            waiting = waiting ||
                      (sigismember(&g_watched, signal) == 1 && sigismember(&pending, signal) == 1);
        }
        if (!waiting) {
            return;
        }
        ::usleep(1000);
    }
}

} // namespace SignalWatcher

} // namespace cli
