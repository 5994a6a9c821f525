#include "package/FlashImageSummary.h"

#include "package/FlashImage.h"
#include "package/HexTables.h"

#include <array>
#include <cstring>

bool BlockHoldsData(unsigned block) {
    static const std::array<char, FLASH_BLOCK_SIZE* 2> ERASED = [] {
        std::array<char, FLASH_BLOCK_SIZE * 2> chars;
        chars.fill('F');
        return chars;
    }();
    const char* chars = g_flashImage + size_t{block} * FLASH_BLOCK_SIZE * 2;
    if (std::memcmp(chars, ERASED.data(), ERASED.size()) == 0) {
        return false;
    }
    for (size_t i = 0; i < FLASH_BLOCK_SIZE * 2; i += 2) {
        if (hex_tables::Pair(chars + i) != 0xFF) {
            return true;
        }
    }
    return false;
}

FlashImageSummary SummarizeFlashImage(const std::bitset<4096>* written) {
    std::bitset<4096> sent;
    for (unsigned block = 0; block < UPGRADE_BLOCK_COUNT; ++block) {
        if ((written == nullptr || written->test(block)) && BlockHoldsData(block)) {
            sent.set(block);
        }
    }
    return SummarizeSentBlocks(sent, written);
}

FlashImageSummary SummarizeSentBlocks(const std::bitset<4096>& sent,
                                      const std::bitset<4096>* written) {
    FlashImageSummary summary;
    for (unsigned block = 0; block < UPGRADE_BLOCK_COUNT; ++block) {
        if (!sent.test(block)) {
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
        if ((written == nullptr || written->test(block)) && BlockHoldsData(block)) {
            summary.unsentData = true;
            break;
        }
    }
    return summary;
}
