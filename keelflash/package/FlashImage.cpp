#include "FlashImage.h"

#include "HexTables.h"
#include "TokenScan.h"

#include <cstring>
#include <new>
#include <sys/mman.h>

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
        ::madvise(g_flashImage, FLASH_IMAGE_SIZE, MADV_HUGEPAGE); // only a hint
    }
}

void EraseFlashImage() {
    std::memset(g_flashImage, 'F', FLASH_IMAGE_SIZE);
}

void EraseOnFirstWrite(std::bitset<FLASH_BLOCK_COUNT>& written, uint64_t block) {
    if (!written.test(block)) {
        written.set(block);
        std::memset(g_flashImage + block * FLASH_BLOCK_SIZE * 2, 'F', FLASH_BLOCK_SIZE * 2);
    }
}

void EraseUnwrittenBlocks(const std::bitset<FLASH_BLOCK_COUNT>& written) {
    for (unsigned block = 0; block < FLASH_BLOCK_COUNT;) {
        if (written.test(block)) {
            ++block;
            continue;
        }
        unsigned end = block + 1; // one call for each run of blocks
        while (end < FLASH_BLOCK_COUNT && !written.test(end)) {
            ++end;
        }
        std::memset(g_flashImage + size_t{block} * FLASH_BLOCK_SIZE * 2, 'F',
                    size_t{end - block} * FLASH_BLOCK_SIZE * 2);
        block = end;
    }
}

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
    // HexPairToByte of every pair: a run decodes every block it visits, and info all of them
    // for the digest of the frames, so sixteen bytes at a time where the processor allows.
#if defined(__SSE2__)
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    for (size_t i = 0; i < FLASH_BLOCK_SIZE; i += 16, chars += 32) {
        const __m128i first =
            token_scan::PairLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars)));
        const __m128i second =
            token_scan::PairLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + 16)));
        // Only each pair's low byte counts (16 * high + low may pass 255 for a character that is
        // no hex digit), which also keeps the packing from saturating.
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + i),
            _mm_packus_epi16(_mm_and_si128(first, lowByte), _mm_and_si128(second, lowByte)));
    }
#else
    for (size_t i = 0; i < FLASH_BLOCK_SIZE; ++i) {
        out[i] = hex_tables::Pair(chars + 2 * i);
    }
#endif
}

bool IsBlankBlock(const uint8_t* block) {
    // Branch-free accumulation lets the compiler test whole vectors at a time.
    uint8_t all = 0xFF;
    for (size_t i = 0; i < FLASH_BLOCK_SIZE; ++i) {
        all &= block[i];
    }
    return all == 0xFF;
}
