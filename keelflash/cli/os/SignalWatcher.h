// SIGINT, SIGTERM and SIGHUP of keelflash-cli, for every command; SIGQUIT (Ctrl-\) is taken as
// SIGTERM. They are blocked in the main thread before any library call, so that every thread a
// library starts later (libusb's event thread among them) inherits the mask, and one watcher
// thread takes them. A thread that was started before main and keeps them unblocked hands them
// to the watcher through a handler instead of ending the process at once. A signal that the
// parent told the process to ignore (nohup's SIGHUP, a background job's SIGINT) stays ignored.
//
// Without a handler of its own, a command ends at the first signal: the temporary files it
// registered with fileio are removed and the process exits with 128 + the signal's number. A
// command that must not end so (an upgrade run) installs a handler for the time it needs one.
#pragma once

#include <functional>

namespace cli {

namespace SignalWatcher {

// Blocks the three signals in the calling thread and starts the watcher. Call it first in main;
// calling it again does nothing.
void Start();

// Windows' console events that end the session: the console closed, a logoff, a shutdown. The
// system ends the process a few seconds after them whatever it does, so they are no request but
// the last moment to end in order; handed to the handler under this number, which no signal has.
// The default ends the process as at SIGHUP.
constexpr int SESSION_END = -1;

// What the watcher does with each following signal, called on the watcher's thread (one call at
// a time; SetHandler waits for a call in progress). An empty handler restores the default.
using Handler = std::function<void(int signal)>;
void SetHandler(Handler handler);

// Called as main returns: a signal that came before the command ended but that the watcher has
// not handled yet is handled first (and ends the process, unless a handler says otherwise), so
// that a stop sent at the very end of a command is never lost to a normal exit.
void HandleSignalInFlight();

// The default: removes the registered temporary files and exits with 128 + `signal`.
[[noreturn]] void EndProcess(int signal);

} // namespace SignalWatcher

} // namespace cli
