// The step every platform's watcher ends in (SignalWatcher.cpp): a signal it has taken goes to
// the command's handler, or, with none set, ends the process as `endSignal` would.
#pragma once

namespace cli {

namespace SignalWatcher {

void Dispatch(int signal, int endSignal);

} // namespace SignalWatcher

} // namespace cli
