// Lines written by a thread of their own: standard output and error may be a pipe nobody reads
// or a terminal held by Ctrl-S, and a write there must not hold the signal watcher (and with it
// every later signal), nor a supervisor's loop that acts on them. They decide and act first and
// hand their lines over here.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace cli {

namespace PendingLines {

// Queues `write` for the writer thread and returns at once; `write` runs after those before it.
void Say(std::function<void()> write);

// Queues `text` for `file`, flushed after it.
void Write(std::FILE* file, std::string text);

// Waits until everything queued so far is written or `limit` has passed, for a process about to
// end; false when a write is still held.
bool Flush(std::chrono::milliseconds limit);

// Whether everything queued has been written (a redraw can wait while the writer is behind).
bool Idle();

} // namespace PendingLines

} // namespace cli
