// The second Ctrl-C that confirms a stop: stopping leaves a device half-written, so the first
// SIGINT or SIGTERM only warns and a second within 5 s stops. On the monotonic clock, so that a
// change of the system's time or a second's boundary neither widens nor narrows the 5 s.
#pragma once

#include <chrono>

namespace cli {

class ConfirmWindow {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds SPAN{5};

    // Whether a request at `now` confirms the one before it. A request that does not confirm
    // opens the window anew; one that does closes it.
    bool Confirms(Clock::time_point now = Clock::now()) {
        if (m_open && now - m_openedAt <= SPAN) {
            m_open = false;
            return true;
        }
        m_open = true;
        m_openedAt = now;
        return false;
    }

private:
    bool m_open = false;
    Clock::time_point m_openedAt{};
};

} // namespace cli
