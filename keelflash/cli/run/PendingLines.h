// Lines that the signal watcher has to say, written by a thread of their own: standard output
// and error may be a pipe nobody reads or a terminal held by Ctrl-S, and a write there must not
// hold the watcher (and with it every later signal). The watcher decides and acts first and
// hands its lines over here.
#pragma once

#include <chrono>
#include <functional>

namespace PendingLines {

// Queues `write` for the writer thread and returns at once; `write` runs after those before it.
void Say(std::function<void()> write);

// Waits until everything queued so far is written or `limit` has passed, for a process about to
// end; false when a write is still held.
bool Flush(std::chrono::milliseconds limit);

} // namespace PendingLines
