// What the watcher does with a signal once each platform's form has taken it: the handler the
// command set, or the default end. The same on every platform.
#include "cli/os/SignalWatcher.h"
#include "cli/os/SignalDispatch.h"
#include "cli/run/PendingLines.h"
#include "fileio/TemporaryFiles.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace cli {

namespace SignalWatcher {

namespace {

// Never destroyed: a signal may come while static objects are destroyed at exit.
std::mutex& g_handlerMutex = *new std::mutex;
Handler& g_handler = *new Handler;

} // namespace

void Dispatch(int signal, int endSignal) {
    std::lock_guard lock(g_handlerMutex);
    if (g_handler) {
        g_handler(signal);
    } else {
        EndProcess(endSignal);
    }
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
    // On the watcher's thread, while the command's own thread is busy (a wait, a held write):
    // the signal ends the process here, and _exit does not wait on a held stream as exit would.
    _exit(128 + signal);
}

} // namespace SignalWatcher

} // namespace cli
