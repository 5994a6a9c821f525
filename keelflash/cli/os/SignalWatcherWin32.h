// The console's control handler of the Windows watcher, as the system calls it on a thread of its
// own. Declared so that an event only Windows itself sends (the console closed) can be delivered
// to it by a program of the kit's tests, which run where no console can be closed.
#pragma once

#include <windows.h>

namespace cli {

namespace SignalWatcher {

BOOL WINAPI OnConsoleControl(DWORD event);

// From now on Ctrl-C and Ctrl-Break are ignored here, as by a supervisor's device process, which
// shares the supervisor's console but takes its stop from the supervisor; the end of the session
// still reaches the handler.
void TakeOnlySessionEnd();

} // namespace SignalWatcher

} // namespace cli
