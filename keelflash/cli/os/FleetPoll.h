// The wait of a supervisor's loop (Fleet::Service): its device processes' pipes, its signals and
// the station's arrivals, each a descriptor that becomes readable. POSIX polls the descriptors
// themselves. Windows cannot poll a pipe: there each is a channel (FleetChannelWin32.h) that a
// thread of its own fills, and the wait is for the first channel with something to read.
#pragma once

#include <cstddef>
#include <sys/types.h>
#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

namespace cli {

#ifdef _WIN32

struct pollfd {
    int fd;
    short events;
    short revents;
};
constexpr short POLLIN = 0x0001;
constexpr short POLLHUP = 0x0010;
constexpr short POLLNVAL = 0x0020;

// As poll(): the number of ready descriptors, 0 when the time ran out.
int FleetPoll(pollfd* fds, std::size_t count, int timeoutMs);
// As read(): what is there up to `size`, 0 at the end, -1 with EAGAIN when nothing is waiting.
ssize_t FleetRead(int fd, void* buffer, std::size_t size);

#else

inline int FleetPoll(pollfd* fds, std::size_t count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}
inline ssize_t FleetRead(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

#endif

} // namespace cli
