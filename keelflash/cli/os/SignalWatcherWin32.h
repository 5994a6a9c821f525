// The console's control handler of the Windows watcher, as the system calls it on a thread of its
// own. Declared so that an event only Windows itself sends (the console closed) can be delivered
// to it by a program of the kit's tests, which run where no console can be closed.
#pragma once

#include <windows.h>

namespace SignalWatcher {

BOOL WINAPI OnConsoleControl(DWORD event);

} // namespace SignalWatcher
