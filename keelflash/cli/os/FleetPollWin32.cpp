// The supervisor's wait on Windows: one thread per pipe turns its blocking reads into a channel's
// data, and the loop waits on one condition for any channel it asks about. The registry is never
// destroyed: a pipe's thread may still end while the process exits.
#include "cli/os/FleetChannelWin32.h"
#include "cli/os/FleetPoll.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace cli {

namespace {

struct Channel {
    std::string data;
    bool ended = false;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, Channel> channels;
    // Far above the descriptors of the C library, which never reach the supervisor's loop.
    int next = 1 << 20;
};

Registry& g_registry = *new Registry;

short ReadyEvents(const pollfd& fd) {
    const auto found = g_registry.channels.find(fd.fd);
    if (found == g_registry.channels.end()) {
        return POLLNVAL;
    }
    short ready = 0;
    if (!found->second.data.empty()) {
        ready |= static_cast<short>(fd.events & POLLIN);
    }
    if (found->second.ended) {
        ready |= POLLHUP;
    }
    return ready;
}

} // namespace

namespace FleetChannel {

int Open() {
    std::lock_guard lock(g_registry.mutex);
    const int channel = g_registry.next++;
    g_registry.channels[channel];
    return channel;
}

void Put(int channel, const char* data, std::size_t size) {
    {
        std::lock_guard lock(g_registry.mutex);
        const auto found = g_registry.channels.find(channel);
        if (found == g_registry.channels.end()) {
            return;
        }
        found->second.data.append(data, size);
    }
    g_registry.changed.notify_all();
}

void End(int channel) {
    {
        std::lock_guard lock(g_registry.mutex);
        const auto found = g_registry.channels.find(channel);
        if (found == g_registry.channels.end()) {
            return;
        }
        found->second.ended = true;
    }
    g_registry.changed.notify_all();
}

void Close(int channel) {
    std::lock_guard lock(g_registry.mutex);
    g_registry.channels.erase(channel);
}

int ReadPipe(void* pipe) {
    const int channel = Open();
    try {
        std::thread([pipe, channel] {
            char chunk[4096];
            for (;;) {
                DWORD got = 0;
                if (!ReadFile(pipe, chunk, sizeof chunk, &got, nullptr)) {
                    break; // the writer closed its end (ERROR_BROKEN_PIPE), or the pipe failed
                }
                Put(channel, chunk, got);
            }
            CloseHandle(pipe);
            End(channel);
        }).detach();
    } catch (const std::system_error&) {
        CloseHandle(pipe);
        Close(channel);
        return -1;
    }
    return channel;
}

} // namespace FleetChannel

int FleetPoll(pollfd* fds, std::size_t count, int timeoutMs) {
    std::unique_lock lock(g_registry.mutex);
    int ready = 0;
    const auto look = [&] {
        ready = 0;
        for (std::size_t i = 0; i < count; ++i) {
            fds[i].revents = fds[i].fd < 0 ? 0 : ReadyEvents(fds[i]);
            ready += fds[i].revents != 0 ? 1 : 0;
        }
        return ready > 0;
    };
    if (timeoutMs < 0) {
        g_registry.changed.wait(lock, look);
    } else {
        g_registry.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), look);
    }
    return ready;
}

ssize_t FleetRead(int fd, void* buffer, std::size_t size) {
    std::lock_guard lock(g_registry.mutex);
    const auto found = g_registry.channels.find(fd);
    if (found == g_registry.channels.end()) {
        errno = EBADF;
        return -1;
    }
    Channel& channel = found->second;
    if (channel.data.empty()) {
        if (channel.ended) {
            return 0;
        }
        errno = EAGAIN;
        return -1;
    }
    const std::size_t taken = std::min(size, channel.data.size());
    std::memcpy(buffer, channel.data.data(), taken);
    channel.data.erase(0, taken);
    return static_cast<ssize_t>(taken);
}

} // namespace cli
