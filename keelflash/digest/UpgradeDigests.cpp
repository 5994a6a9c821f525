#include "digest/UpgradeDigests.h"

#include "link/CommandFrames.h"
#include "link/UpgradeFrames.h"

#include <cstring>
#include <memory>

namespace keelflash {

namespace {

// Frames are handed to the hashing thread in groups, so that it is woken a few hundred times
// for a whole image rather than once a frame.
constexpr size_t GROUP_FRAMES = 16;
constexpr size_t GROUP_SIZE = GROUP_FRAMES * (BLOCK_FRAME_LENGTH + 1);
constexpr size_t GROUPS = 4;

} // namespace

Sha256::Digest UpgradeFramesSha256(const std::bitset<4096>* written, unsigned* blocksSent,
                                   std::bitset<4096>* sentBlocks) {
    const std::unique_ptr<uint8_t[]> groups(new uint8_t[GROUPS * GROUP_SIZE]);
    Sha256Thread hash;
    size_t group = 0;
    size_t filled = 0; // bytes of the current group
    auto handOver = [&] {
        hash.Take(reinterpret_cast<const char*>(groups.get() + group * GROUP_SIZE), filled);
        group = (group + 1) % GROUPS;
        filled = 0;
        hash.Release(GROUPS - 1); // the next group's bytes have been hashed
    };
    const unsigned sent = ForEachUpgradeFrame(
        [&](const uint8_t* frame, size_t length) {
            if (filled + length > GROUP_SIZE) {
                handOver();
            }
            std::memcpy(groups.get() + group * GROUP_SIZE + filled, frame, length);
            filled += length;
        },
        written, sentBlocks);
    handOver();
    if (blocksSent != nullptr) {
        *blocksSent = sent;
    }
    return hash.Finish();
}

} // namespace keelflash
