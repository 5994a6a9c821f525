// A short record judged from one window of 64 characters behind its ':': whether any of them
// could end the token, the low byte of the sum of its pairs, and its first eight nibbles (byte
// count, address, type), all exactly as the general path computes them. Every common line
// length (up to 26 data bytes) fits. Reads up to 64 bytes from token + 1, past the token's
// end; the scanner's block has padding behind its end for that.
#pragma once

#include "package/HexTables.h"
#include "package/TokenScan.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace record_window {

// Longest token judged here: positions 1 to length - 1 and the mask of them fit in 64 bits.
constexpr size_t MAX_LENGTH = 63;
constexpr size_t WINDOW = 64;

// The first eight nibbles of the window (positions 1 to 8, one per byte, lowest first): byte
// count, address, record type.
struct RecordHead {
    uint64_t nibbles;
    static RecordHead From(uint64_t nibbles) { return RecordHead{nibbles}; }
    unsigned Nibble(int k) const { return static_cast<unsigned>((nibbles >> (8 * k)) & 0xFF); }
    // HexQuadToWord of positions 3 to 6 (above 0xFFFF for characters that are no hex digits).
    uint32_t Address() const {
        return 4096u * Nibble(2) + 256u * Nibble(3) + 16u * Nibble(4) + Nibble(5);
    }
    // Zero only for "00" (no other character has nibble 0). The general path's 8-bit pair also
    // reads, say, "G0" as type 0; such a record simply takes the general path.
    bool IsData() const { return ((nibbles >> 48) & 0xFFFF) == 0; }
};

// 0xFF for the first 64 bytes, 0 for the next 64: a load at KEEP + 64 - n keeps n lanes.
alignas(64) inline constexpr uint8_t KEEP[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

#if defined(__SSE2__)

// Lanes at or below ' ': every character that ends a token (white space, NUL) is one of them.
// A record with any other such character in it takes the general path, which knows them all.
inline __m128i LowLanes(__m128i chars) {
    return _mm_cmpeq_epi8(_mm_min_epu8(chars, _mm_set1_epi8(' ')), chars);
}

using token_scan::NibbleLanes;

// For a token of `length` (11 to MAX_LENGTH, odd) characters: true when none of positions 1 to
// length - 1 is at or below ' ', with the low byte of the sum of the pairs at positions 1 to
// length - 3 in `low` and the first four pairs in `head`. False says nothing about the token.
inline bool Measure(const char* token, size_t length, uint8_t& low, RecordHead& head) {
    const char* window = token + 1;
    const uint8_t* keep = KEEP + WINDOW - (length - 3); // the lanes of the summed pairs
    const int parts = static_cast<int>((length - 1 + 15) / 16);
    uint64_t lowChars = 0;
    // The sum of pairs, 16 * (sum of high nibbles) + (sum of low nibbles), needs each nibble sum
    // only modulo 256: lanes are summed as bytes that may wrap, and added up across at the end.
    __m128i nibbleSums = _mm_setzero_si128();
    __m128i first = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int part = 0; part < parts; ++part) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * part));
        lowChars |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(LowLanes(chars)))}
                    << (16 * part);
        const __m128i nibbles = NibbleLanes(chars);
        if (part == 0) {
            first = nibbles;
        }
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + 16 * part));
        nibbleSums = _mm_add_epi8(nibbleSums, _mm_and_si128(nibbles, mask));
    }
    if ((lowChars & ((uint64_t{1} << (length - 1)) - 1)) != 0) {
        return false;
    }
    head = RecordHead::From(static_cast<uint64_t>(_mm_cvtsi128_si64(first)));
    const __m128i highNibbles = _mm_and_si128(nibbleSums, _mm_set1_epi16(0x00FF));
    const __m128i highSum = _mm_sad_epu8(highNibbles, _mm_setzero_si128());
    const __m128i allSum = _mm_sad_epu8(nibbleSums, _mm_setzero_si128());
    const __m128i sum = _mm_add_epi64(_mm_slli_epi64(highSum, 4),
                                      _mm_sub_epi64(allSum, highSum)); // 16 * high + low
    low = static_cast<uint8_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
    return true;
}

#else

inline bool Measure(const char* token, size_t length, uint8_t& low, RecordHead& head) {
    for (size_t i = 1; i < length; ++i) {
        if (static_cast<unsigned char>(token[i]) <= ' ') {
            return false;
        }
    }
    unsigned sum = 0;
    for (size_t k = 0; k < (length - 3) / 2; ++k) {
        sum += 16u * hex_tables::Nibble(token[2 * k + 1]) + hex_tables::Nibble(token[2 * k + 2]);
    }
    uint64_t nibbles = 0;
    for (int k = 0; k < 8; ++k) {
        nibbles |= uint64_t{hex_tables::Nibble(token[1 + k])} << (8 * k);
    }
    head = RecordHead::From(nibbles);
    low = static_cast<uint8_t>(sum);
    return true;
}

#endif

} // namespace record_window
