#include "QueuedMessageTarget.h"

void QueuedMessageTarget::PostToOwner(std::function<void()> call) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(call));
    m_arrived.notify_one();
}

int QueuedMessageTarget::PumpMessages() {
    int ran = 0;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return ran;
            call = std::move(m_queue.front());
            m_queue.pop_front();
        }
        call();
        ++ran;
    }
}

void QueuedMessageTarget::PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        std::function<void()> call;
        {
            std::unique_lock lock(m_mutex);
            m_arrived.wait(lock, [&] { return !m_queue.empty(); });
            call = std::move(m_queue.front());
            m_queue.pop_front();
        }
        call();
    }
}
