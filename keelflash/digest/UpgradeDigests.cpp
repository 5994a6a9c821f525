#include "UpgradeDigests.h"

#include "UpgradeFrames.h"

namespace keelflash {

Sha256::Digest UpgradeFramesSha256(const std::bitset<4096>* written, unsigned* blocksSent) {
    Sha256 hash;
    const unsigned sent = ForEachUpgradeFrame(
        [&hash](const uint8_t* frame, size_t length) { hash.Update(frame, length); }, written);
    if (blocksSent != nullptr) {
        *blocksSent = sent;
    }
    return hash.Finish();
}

} // namespace keelflash
