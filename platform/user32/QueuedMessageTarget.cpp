#include "user32/QueuedMessageTarget.h"

QueuedMessageTarget::QueuedMessageTarget() {
    m_queue.reserve(16);
    m_running.reserve(16);
}

void QueuedMessageTarget::PostToOwner(std::function<void()> call) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(call));
    m_arrived.notify_one();
}

void QueuedMessageTarget::PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        {
            std::unique_lock lock(m_mutex);
            m_arrived.wait(lock, [&] { return !m_queue.empty(); });
            m_running.swap(m_queue);
        }
        // Messages that arrived together all run, even past done(): each has a sender waiting.
        for (auto& call : m_running) {
            call();
        }
        m_running.clear();
    }
}
