// The watcher on Windows: the console's control events stand for the signals. The system runs
// the control handler on a thread of its own, which may do ordinary work as the POSIX form's
// watcher thread does. Ctrl-C is SIGINT, Ctrl-Break SIGTERM, closing the console SIGHUP (after
// which Windows ends the process within seconds whatever the handler does).
#include "SignalWatcher.h"

#include "PendingLines.h"
#include "TemporaryFiles.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace SignalWatcher {
namespace {

// Never destroyed: an event may come while static objects are destroyed at exit.
std::mutex& g_handlerMutex = *new std::mutex;
Handler& g_handler = *new Handler;

int SignalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGTERM;
    case CTRL_CLOSE_EVENT:
        return SIGHUP;
    default:
        return 0; // logoff and shutdown: the system's own handling
    }
}

BOOL WINAPI OnControl(DWORD event) {
    const int signal = SignalOf(event);
    if (signal == 0) {
        return FALSE;
    }
    std::lock_guard lock(g_handlerMutex);
    if (g_handler) {
        g_handler(signal);
    } else {
        EndProcess(signal);
    }
    return TRUE;
}

} // namespace

void Start() {
    static std::once_flag started;
    std::call_once(started, [] { SetConsoleCtrlHandler(OnControl, TRUE); });
}

void SetHandler(Handler handler) {
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}

void EndProcess(int signal) {
    fileio::RemoveTemporaryFiles();
    // What standard output holds goes out, unless the stream is held: the end does not wait.
    PendingLines::Say([] { std::fflush(stdout); });
    PendingLines::Flush(std::chrono::milliseconds(500));
    _exit(128 + signal);
}

} // namespace SignalWatcher
