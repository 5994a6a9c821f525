/*
 * Hashes a file's blocks on a second thread, one at a time. A non-null m_bytes marks the block in
 * hand: Take sets it, Hash clears it once the block is hashed, and Release and Finish wait for
 * that.
 */
#include "UpgradeDigests.h"

namespace keelflash {

PackageFileSha256::PackageFileSha256() : m_thread([this] { Hash(); }) {}

PackageFileSha256::~PackageFileSha256() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

// The bytes are not copied: they must stay unchanged until Release or a further Take returns.
void PackageFileSha256::Take(const char* bytes, size_t size) {
    Release();
    {
        std::lock_guard lock(m_mutex);
        m_bytes = bytes;
        m_size = size;
    }
    m_changed.notify_all();
}

void PackageFileSha256::Release() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_bytes == nullptr; });
}

Sha256::Digest PackageFileSha256::Finish() {
    Release();
    std::lock_guard lock(m_mutex); // the hashing thread touches m_hash only under the lock's order
    return m_hash.Finish();
}

void PackageFileSha256::Hash() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bytes != nullptr || m_stop; });
        if (m_bytes == nullptr) {
            return; // stopped with nothing left to hash
        }
        const char* bytes = m_bytes;
        const size_t size = m_size;
        // Unlocked while hashing, so that the caller can go on; m_bytes stays set and keeps Finish
        // away from m_hash.
        lock.unlock();
        m_hash.Update(bytes, size);
        lock.lock();
        m_bytes = nullptr;
        m_changed.notify_all();
    }
}

} // namespace keelflash
