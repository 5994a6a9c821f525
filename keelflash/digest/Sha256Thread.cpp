#include "digest/UpgradeDigests.h"

namespace keelflash {

Sha256Thread::Sha256Thread() : m_thread([this] { Hash(); }) {}

Sha256Thread::~Sha256Thread() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Sha256Thread::Take(const char* bytes, size_t size) {
    bool idle = false;
    {
        std::lock_guard lock(m_mutex);
        idle = m_pieces.empty();
        m_pieces.emplace_back(bytes, size);
    }
    if (idle) {
        m_changed.notify_one(); // a busy hashing thread takes the next piece without a wake-up
    }
}

void Sha256Thread::Release(size_t keep) {
    std::unique_lock lock(m_mutex);
    m_hashed.wait(lock, [this, keep] { return m_pieces.size() <= keep; });
}

Sha256::Digest Sha256Thread::Finish() {
    Release(0);
    std::lock_guard lock(m_mutex); // the hashing thread touches m_hash only under the lock's order
    return m_hash.Finish();
}

void Sha256Thread::Hash() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_pieces.empty() || m_stop; });
        if (m_pieces.empty()) {
            return; // stopped with nothing left to hash
        }
        const auto [bytes, size] = m_pieces.front();
        lock.unlock();
        m_hash.Update(bytes, size);
        lock.lock();
        m_pieces.pop_front();
        m_hashed.notify_all();
    }
}

} // namespace keelflash
