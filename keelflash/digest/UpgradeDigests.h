// The two digests by which technicians compare what they downloaded and what their devices
// received: the package file's, taken during the one read of it, and the frames' of a run.
#pragma once

#include "digest/Sha256.h"
#include "package/PackageBytesSink.h"

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace keelflash {

// SHA-256 of every frame a successful upgrade of the loaded flash image puts on the frame pipe,
// in order: each non-blank block's 4100-byte write from block 3766 down to 0, then the
// finishing command's 3 bytes. `written` as in SummarizeFlashImage; `blocksSent`, when given,
// receives the number of block writes, and `sentBlocks` which blocks they are. The frames are
// built on the calling thread and hashed on another, the one waiting for the other only when
// a few groups of frames are ahead.
Sha256::Digest UpgradeFramesSha256(const std::bitset<4096>* written = nullptr,
                                   unsigned* blocksSent = nullptr,
                                   std::bitset<4096>* sentBlocks = nullptr);

// SHA-256 of pieces given in order, taken on a thread of its own while the giver goes on into
// its other buffers; it waits only when all of them are still waiting to be hashed. As a sink
// for the package reader it gives the file's digest from the one read of it.
class Sha256Thread final : public PackageBytesSink {
public:
    Sha256Thread();
    ~Sha256Thread() override;
    Sha256Thread(const Sha256Thread&) = delete;
    Sha256Thread& operator=(const Sha256Thread&) = delete;

    void Take(const char* bytes, size_t size) override;
    void Release(size_t keep) override;

    // The digest of every byte taken; call once, after the last Take.
    Sha256::Digest Finish();

private:
    void Hash();

    Sha256 m_hash;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_hashed;
    std::deque<std::pair<const char*, size_t>> m_pieces; // the front one is being hashed
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace keelflash
