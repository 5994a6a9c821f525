// What an upgrade would send from the flash image, worked out without decoding every block.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

// The upgrade run sends blocks 0 to 3766; device bytes at 0xEB7000 and above are never sent.
constexpr unsigned UPGRADE_BLOCK_COUNT = 3767;

// Same answer as !IsBlankBlock after DecodeFlashBlock, but stops at the first byte other than
// 0xFF and passes an untouched (all 'F') block at memory speed.
bool BlockHoldsData(unsigned block);

struct AddressRange {
    uint32_t first; // inclusive device addresses
    uint32_t last;
};

struct FlashImageSummary {
    unsigned blocks = 0;              // non-blank blocks among 0 to 3766
    std::vector<AddressRange> ranges; // those blocks merged into runs
    bool unsentData = false;          // a block at 0xEB7000 or above holds data
};

// `written`, when given, names the only blocks that can differ from the erased fill (as a load
// reports them); the others are passed over without being read.
FlashImageSummary SummarizeFlashImage(const std::bitset<4096>* written = nullptr);

// The same from the blocks among 0 to 3766 known to hold data (as the frames of a run are built
// from them), reading the image only above them.
FlashImageSummary SummarizeSentBlocks(const std::bitset<4096>& sent,
                                      const std::bitset<4096>* written = nullptr);
