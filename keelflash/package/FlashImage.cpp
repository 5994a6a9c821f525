#include "package/FlashImage.h"

#include "package/FileLayer.h"
#include "package/HexTables.h"
#include "package/RecordWindowAvx2.h"
#include "package/TokenScan.h"

#include <cstring>
#include <new>

char* g_flashImage = nullptr;

namespace {
constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;
bool g_ownImage = false; // g_flashImage is the start-up allocation
} // namespace

void AllocateFlashImage() {
    if (g_flashImage != nullptr) {
        return;
    }
    // Aligned to huge pages and marked for them: the first erase then faults in 16 pages
    // instead of 8192, which is most of the cost of loading a small package.
    g_flashImage = new (std::align_val_t{HUGE_PAGE}, std::nothrow) char[FLASH_IMAGE_SIZE];
    if (g_flashImage != nullptr) {
        g_ownImage = true;
        AdviseHugePages(g_flashImage, FLASH_IMAGE_SIZE);
    }
}

void UseLoadedFlashImage(char* image) {
    if (g_ownImage) {
        ::operator delete[](g_flashImage, std::align_val_t{HUGE_PAGE});
        g_ownImage = false;
    }
    g_flashImage = image;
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

namespace {

// HexPairToByte of every pair: a run decodes every block it visits, and info all of them for
// the digest of the frames, so many bytes at a time where the processor allows. Only each
// pair's low byte counts (16 * high + low passes 255 for a character that is no hex digit),
// which also keeps the packing of 16-bit lanes into bytes from saturating.
void DecodeBaseline(const char* chars, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    for (size_t i = 0; i < FLASH_BLOCK_SIZE; i += 16, chars += 32) {
        const __m128i first =
            token_scan::PairLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars)));
        const __m128i second =
            token_scan::PairLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + 16)));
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

#if defined(KEELFLASH_RECORD_WINDOW_AVX2)
[[gnu::target("avx2")]] inline __m256i PairLanesAvx2(const char* chars) {
    const __m256i nibbles = record_window_avx2::NibbleLanes(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chars)));
    const __m256i high = _mm256_and_si256(nibbles, _mm256_set1_epi16(0x00FF));
    const __m256i pairs =
        _mm256_add_epi16(_mm256_slli_epi16(high, 4), _mm256_srli_epi16(nibbles, 8));
    return _mm256_and_si256(pairs, _mm256_set1_epi16(0x00FF));
}

// The same as DecodeBaseline, 32 bytes at a time.
[[gnu::target("avx2")]] void DecodeAvx2(const char* chars, uint8_t* out) {
    for (size_t i = 0; i < FLASH_BLOCK_SIZE; i += 32, chars += 64) {
        // Packing works within each 128-bit half; the permutation puts the halves in order.
        const __m256i packed = _mm256_packus_epi16(PairLanesAvx2(chars), PairLanesAvx2(chars + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
}

const bool HAVE_AVX2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

void DecodeFlashBlock(unsigned block, uint8_t* out, bool widest) {
    const char* chars = g_flashImage + size_t{block} * FLASH_BLOCK_SIZE * 2;
#if defined(KEELFLASH_RECORD_WINDOW_AVX2)
    if (widest && HAVE_AVX2) {
        DecodeAvx2(chars, out);
        return;
    }
#endif
    (void)widest;
    DecodeBaseline(chars, out);
}

bool IsBlankBlock(const uint8_t* block) {
    // Branch-free accumulation lets the compiler test whole vectors at a time.
    uint8_t all = 0xFF;
    for (size_t i = 0; i < FLASH_BLOCK_SIZE; ++i) {
        all &= block[i];
    }
    return all == 0xFF;
}
