#include "FlashImageSummary.h"

#include "FlashImage.h"
#include "HexTables.h"

#include <cstring>

bool BlockHoldsData(unsigned block) {
    const char* chars = g_flashImage + size_t{block} * FLASH_BLOCK_SIZE * 2;
    constexpr uint64_t ERASED = 0x4646464646464646ull; // eight 'F'
    uint64_t differs = 0;
    for (size_t i = 0; i < FLASH_BLOCK_SIZE * 2; i += 8) {
        uint64_t word;
        std::memcpy(&word, chars + i, sizeof word);
        differs |= word ^ ERASED;
    }
    if (differs == 0) {
        return false;
    }
    for (size_t i = 0; i < FLASH_BLOCK_SIZE * 2; i += 2) {
        if (hex_tables::Pair(chars + i) != 0xFF) {
            return true;
        }
    }
    return false;
}

FlashImageSummary SummarizeFlashImage() {
    FlashImageSummary summary;
    for (unsigned block = 0; block < UPGRADE_BLOCK_COUNT; ++block) {
        if (!BlockHoldsData(block)) {
            continue;
        }
        ++summary.blocks;
        const auto first = static_cast<uint32_t>(block * FLASH_BLOCK_SIZE);
        const auto last = static_cast<uint32_t>(first + FLASH_BLOCK_SIZE - 1);
        if (!summary.ranges.empty() && summary.ranges.back().last + 1 == first) {
            summary.ranges.back().last = last;
        } else {
            summary.ranges.push_back({first, last});
        }
    }
    for (unsigned block = UPGRADE_BLOCK_COUNT; block < FLASH_BLOCK_COUNT; ++block) {
        if (BlockHoldsData(block)) {
            summary.unsentData = true;
            break;
        }
    }
    return summary;
}
