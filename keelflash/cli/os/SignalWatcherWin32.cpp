// The watcher on Windows: the console's control events stand for the signals. The system runs
// the control handler on a thread of its own, which may do ordinary work as the POSIX form's
// watcher thread does. Ctrl-C is SIGINT, Ctrl-Break SIGTERM; closing the console, a logoff and a
// shutdown are SESSION_END, after which Windows ends the process within seconds whatever the
// handler does: the handler deals with them before it returns.
#include "cli/os/SignalWatcherWin32.h"

#include "cli/os/SignalDispatch.h"
#include "cli/os/SignalWatcher.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

namespace cli {

namespace SignalWatcher {
namespace {

std::atomic<bool> g_onlySessionEnd{false};

int SignalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGTERM;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return SESSION_END;
    default:
        return 0;
    }
}

// Windows ends the process about 5 s after the console closed; a logoff or a shutdown waits on
// the handler for longer, showing the program as the one that holds it up. The handler returns
// by this time, the process having ended meanwhile in the usual case.
constexpr std::chrono::milliseconds SESSION_END_LIMIT{4000};

void Dispatch(int signal) {
    SignalWatcher::Dispatch(signal, signal == SESSION_END ? SIGHUP : signal);
}

// The handler deals with SESSION_END on a thread of its own, for at most SESSION_END_LIMIT. One
// that returns has left the process to end on its own (a run's own end being recorded and
// shown), which is given the rest of that time before the system ends it.
void DispatchSessionEnd() {
    const auto deadline = std::chrono::steady_clock::now() + SESSION_END_LIMIT;
    try {
        std::thread([] { Dispatch(SESSION_END); }).detach();
    } catch (const std::system_error&) {
        Dispatch(SESSION_END);
    }
    std::this_thread::sleep_until(deadline);
}

} // namespace

BOOL WINAPI OnConsoleControl(DWORD event) {
    const int signal = SignalOf(event);
    if (signal == 0) {
        return FALSE;
    }
    if (signal != SESSION_END && g_onlySessionEnd) {
        return TRUE;
    }
    if (signal == SESSION_END) {
        DispatchSessionEnd();
    } else {
        Dispatch(signal);
    }
    return TRUE;
}

void Start() {
    static std::once_flag started;
    std::call_once(started, [] { SetConsoleCtrlHandler(OnConsoleControl, TRUE); });
}

void TakeOnlySessionEnd() {
    g_onlySessionEnd = true;
}

// A console event is handled on the system's own thread, which the process's end waits for.
void HandleSignalInFlight() {}

} // namespace SignalWatcher

} // namespace cli
