#include "link/UpgradeFrames.h"

#include "link/CommandFrames.h"
#include "link/FrameExchange.h"
#include "link/UpgradeRun.h"
#include "package/FlashImage.h"

unsigned ForEachUpgradeFrame(const UpgradeFrameSink& take, const std::bitset<4096>* written,
                             std::bitset<4096>* sent) {
    uint8_t block[FLASH_BLOCK_SIZE];
    uint8_t frame[FRAME_BUFFER_SIZE];
    if (sent != nullptr) {
        sent->reset();
    }
    unsigned count = 0;
    for (int b = FIRST_BLOCK_SENT; b >= LAST_BLOCK_SENT; --b) {
        const auto number = static_cast<unsigned>(b);
        if (written != nullptr && !written->test(number)) {
            continue;
        }
        DecodeFlashBlock(number, block);
        if (IsBlankBlock(block)) {
            continue;
        }
        take(frame, AppendFrameSum(frame, BuildBlockWriteFrame(frame, number, block)));
        ++count;
        if (sent != nullptr) {
            sent->set(number);
        }
    }
    take(frame, AppendFrameSum(frame, BuildFinishFrame(frame)));
    return count;
}
