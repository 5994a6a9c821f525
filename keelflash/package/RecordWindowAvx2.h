// RecordWindow.h's Measure in 32-character vectors, for processors that have AVX2: the whole
// window in two loads instead of four. Compiled for AVX2 by function attribute only, so the
// rest of the program keeps running anywhere; the scanner asks the processor before using it.
#pragma once

#include "package/RecordWindow.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEELFLASH_RECORD_WINDOW_AVX2 1
#include <immintrin.h>

namespace record_window_avx2 {

using record_window::RecordHead;

[[gnu::target("avx2")]] inline __m256i LowLanes(__m256i chars) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(chars, _mm256_set1_epi8(' ')), chars);
}

// HexCharToNibble of every lane, as token_scan::NibbleLanes.
[[gnu::target("avx2")]] inline __m256i NibbleLanes(__m256i chars) {
    const __m256i digit = _mm256_sub_epi8(chars, _mm256_set1_epi8('0'));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    const __m256i lower = _mm256_sub_epi8(chars, _mm256_set1_epi8('a'));
    const __m256i isLower = _mm256_cmpeq_epi8(_mm256_min_epu8(lower, _mm256_set1_epi8(5)), lower);
    __m256i value = _mm256_sub_epi8(chars, _mm256_set1_epi8(55));
    value = _mm256_add_epi8(value, _mm256_and_si256(isDigit, _mm256_set1_epi8(7)));
    return _mm256_sub_epi8(value, _mm256_and_si256(isLower, _mm256_set1_epi8(32)));
}

// The same contract as record_window::Measure.
[[gnu::target("avx2")]] inline bool Measure(const char* token, size_t length, uint8_t& low,
                                            RecordHead& head) {
    const char* window = token + 1;
    const uint8_t* keep = record_window::KEEP + record_window::WINDOW - (length - 3);
    const __m256i chars0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
    const __m256i chars1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32));
    const uint64_t lowChars =
        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(LowLanes(chars0)))} |
        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(LowLanes(chars1)))} << 32;
    if ((lowChars & ((uint64_t{1} << (length - 1)) - 1)) != 0) {
        return false;
    }
    // Nibble sums modulo 256 per lane, as in record_window::Measure.
    const __m256i nibbles0 = _mm256_and_si256(
        NibbleLanes(chars0), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep)));
    const __m256i nibbles1 = _mm256_and_si256(
        NibbleLanes(chars1), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + 32)));
    const __m256i nibbleSums = _mm256_add_epi8(nibbles0, nibbles1);
    // The first eight lanes are always kept (a record has at least four pairs before its sum).
    head = RecordHead::From(
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(nibbles0))));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i highSum =
        _mm256_sad_epu8(_mm256_and_si256(nibbleSums, _mm256_set1_epi16(0x00FF)), zero);
    const __m256i allSum = _mm256_sad_epu8(nibbleSums, zero);
    const __m256i sum = _mm256_add_epi64(_mm256_slli_epi64(highSum, 4),
                                         _mm256_sub_epi64(allSum, highSum)); // 16 * high + low
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    low = static_cast<uint8_t>(_mm_cvtsi128_si32(halves) +
                               _mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
    return true;
}

} // namespace record_window_avx2

#endif
