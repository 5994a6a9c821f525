// Windows' stand-in for a readable descriptor in the supervisor's loop (FleetPoll.h): a buffer
// that any thread fills (the reader of a pipe, the console's control handler, the system's
// device notifications) and the loop reads. A channel's number is its descriptor.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

namespace FleetChannel {

int Open();
// Appends to the channel; nothing once it was closed.
void Put(int channel, const char* data, std::size_t size);
// Its writer is done: a read after the rest returns 0.
void End(int channel);
// The loop is done with it; a writer's later Put is dropped.
void Close(int channel);

// A thread that reads `pipe` (a HANDLE) into a new channel until its writer closes it, then
// closes the handle; the channel, or -1 when no thread could be started (the handle closed).
int ReadPipe(void* pipe);

} // namespace FleetChannel

} // namespace cli
