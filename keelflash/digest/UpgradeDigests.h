// The two digests by which technicians compare what they downloaded and what their devices
// received: the package file's, taken during the one read of it, and the frames' of a run.
#pragma once

#include "PackageBytesSink.h"
#include "Sha256.h"

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace keelflash {

// SHA-256 of every frame a successful upgrade of the loaded flash image puts on the frame pipe,
// in order: each non-blank block's 4100-byte write from block 3766 down to 0, then the
// finishing command's 3 bytes. `written` as in SummarizeFlashImage; `blocksSent`, when given,
// receives the number of block writes.
Sha256::Digest UpgradeFramesSha256(const std::bitset<4096>* written = nullptr,
                                   unsigned* blocksSent = nullptr);

// A sink for the package reader that hashes the file on a thread of its own while the reader
// goes on with the same bytes, so that the digest costs the reader next to nothing.
class PackageFileSha256 final : public PackageBytesSink {
public:
    PackageFileSha256();
    ~PackageFileSha256() override;
    PackageFileSha256(const PackageFileSha256&) = delete;
    PackageFileSha256& operator=(const PackageFileSha256&) = delete;

    void Take(const char* bytes, size_t size) override;
    void Release() override;

    // The digest of every byte taken; call once, after the load.
    Sha256::Digest Finish();

private:
    void Hash();

    Sha256 m_hash;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const char* m_bytes = nullptr; // waiting to be hashed, or being hashed
    size_t m_size = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace keelflash
