#include "FlashImage.h"

#include "FileLayer.h"
#include "HexTables.h"

#include <cstring>
#include <new>

char* g_flashImage = nullptr;

void AllocateFlashImage() {
    if (g_flashImage != nullptr) {
        return;
    }
    // Aligned to huge pages and marked for them: the first erase then faults in 16 pages
    // instead of 8192, which is most of the cost of loading a small package.
    constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;
    g_flashImage = new (std::align_val_t{HUGE_PAGE}, std::nothrow) char[FLASH_IMAGE_SIZE];
    if (g_flashImage != nullptr) {
        AdviseHugePages(g_flashImage, FLASH_IMAGE_SIZE);
    }
}

void EraseFlashImage() { std::memset(g_flashImage, 'F', FLASH_IMAGE_SIZE); }

uint8_t HexCharToNibble(char ch) {
    return hex_tables::NibbleOf(static_cast<unsigned char>(ch));
}

uint8_t HexPairToByte(char high, char low) {
    return static_cast<uint8_t>(16 * HexCharToNibble(high) + HexCharToNibble(low));
}

uint32_t HexQuadToWord(char c1, char c2, char c3, char c4) {
    return 4096u * HexCharToNibble(c1) + 256u * HexCharToNibble(c2) + 16u * HexCharToNibble(c3) +
           HexCharToNibble(c4);
}

void DecodeFlashBlock(unsigned block, uint8_t* out) {
    const char* chars = g_flashImage + size_t{block} * FLASH_BLOCK_SIZE * 2;
    // HexPairToByte through the reader's table, which is that rule itself: a run decodes
    // every block it visits, and info decodes all of them for the digest of the frames.
    for (size_t i = 0; i < FLASH_BLOCK_SIZE; ++i) {
        out[i] = hex_tables::Pair(chars + 2 * i);
    }
}

bool IsBlankBlock(const uint8_t* block) {
    // Branch-free accumulation lets the compiler test whole vectors at a time.
    uint8_t all = 0xFF;
    for (size_t i = 0; i < FLASH_BLOCK_SIZE; ++i) {
        all &= block[i];
    }
    return all == 0xFF;
}
