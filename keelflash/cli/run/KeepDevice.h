// After a run, or to stop one: the device library lets go of the device (the worker's later
// calls reach no device and open nothing) and, for the emulator, writes its flash file for the
// last time. Prints nothing, so that the signal watcher may call it.
#pragma once

namespace cli {

// False when the emulated device's flash was not kept; the library printed why.
bool KeepDevice();

} // namespace cli
