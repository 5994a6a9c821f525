#include "QueuedMessageTarget.h"

QueuedMessageTarget::QueuedMessageTarget() {
    m_queue.reserve(16);
    m_running.reserve(16);
}

void QueuedMessageTarget::PostToOwner(std::function<void()> call) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(call));
    m_arrived.notify_one();
}

int QueuedMessageTarget::PumpMessages() {
    int ran = 0;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return ran;
            m_running.swap(m_queue);
        }
        for (auto& call : m_running)
            call();
        ran += static_cast<int>(m_running.size());
        m_running.clear();
    }
}

void QueuedMessageTarget::PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        {
            std::unique_lock lock(m_mutex);
            m_arrived.wait(lock, [&] { return !m_queue.empty(); });
            m_running.swap(m_queue);
        }
        // Messages that arrived together all run, even past done(): each has a sender waiting.
        for (auto& call : m_running)
            call();
        m_running.clear();
    }
}
