// The device's side of the four pipes through FunctionFS: one vendor interface with four bulk
// endpoints in the order IN (acknowledgement), OUT (header), IN (echo), OUT (frame). The host
// sees the controller's own endpoint numbers (dummy_hcd picks them), but the order is kept, and
// the order is what the host library maps pipes by.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace gadget {

enum class Endpoint { Ack = 0, Header = 1, Echo = 2, Frame = 3 };

// Result of one endpoint transfer: the byte count, or a failure.
struct Transfer {
    // Overflow: the host's packet did not fit the request (the request's bytes were taken).
    enum class Kind { Done, TimedOut, Overflow, Gone } kind;
    std::size_t count = 0;
};

class FunctionFsPipes {
public:
    // Writes the descriptors and strings to ep0 under `mountPoint` and opens the endpoints.
    explicit FunctionFsPipes(const std::string& mountPoint);
    ~FunctionFsPipes();
    FunctionFsPipes(const FunctionFsPipes&) = delete;
    FunctionFsPipes& operator=(const FunctionFsPipes&) = delete;

    // Waits until the host has selected the configuration (FunctionFS "enable"), or `stop`.
    bool WaitConfigured(const std::atomic<bool>& stop);
    bool Configured() const { return m_configured; }
    // How often the host configured the device so far (a re-plug counts again).
    unsigned Enables() const { return m_enables; }

    // Blocking transfers; `timeoutMs` 0 waits until the host acts (or the device is unplugged).
    Transfer Read(Endpoint endpoint, std::uint8_t* data, std::size_t length, unsigned timeoutMs);
    Transfer Write(Endpoint endpoint, const std::uint8_t* data, std::size_t length,
                   unsigned timeoutMs);
    // Stalls the endpoint: the host's next transfer on it fails until it clears the halt.
    void Halt(Endpoint endpoint);
    // The endpoint's packet size at the speed the host connected with.
    std::size_t MaxPacket(Endpoint endpoint);

    // Wakes WaitConfigured and any blocked transfer (used at shutdown).
    void Interrupt();

private:
    void Events();
    int Fd(Endpoint endpoint) const { return m_endpoints[static_cast<int>(endpoint)]; }

    std::string m_mountPoint;
    int m_ep0 = -1;
    int m_endpoints[4] = {-1, -1, -1, -1};
    std::thread m_events;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_configured{false};
    std::atomic<unsigned> m_enables{0};
    std::atomic<bool> m_closing{false};
    pthread_t m_ioThread{};
};

} // namespace gadget
