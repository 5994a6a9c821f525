// The reader's two inner loops, sixteen characters at a time where the processor allows:
// finding where a token ends, and summing a record's pairs of characters.
// Both may read up to 15 bytes past what they are asked about; the scanner's block buffer has
// padding (with a white-space sentinel) behind its data for that.
#pragma once

#include "package/HexTables.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace token_scan {

constexpr size_t OVERREAD = 16;

#if defined(__SSE2__)

// Lanes holding white space (9 to 13, 32) or NUL.
inline __m128i DelimiterLanes(__m128i chars) {
    const __m128i control = _mm_sub_epi8(chars, _mm_set1_epi8(9));
    const __m128i isControl = _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control);
    const __m128i isSpace = _mm_cmpeq_epi8(chars, _mm_set1_epi8(' '));
    const __m128i isNul = _mm_cmpeq_epi8(chars, _mm_setzero_si128());
    return _mm_or_si128(_mm_or_si128(isControl, isSpace), isNul);
}

// HexCharToNibble of every lane: ch - 55, plus 7 for digits, minus 32 for 'a' to 'f'.
inline __m128i NibbleLanes(__m128i chars) {
    const __m128i digit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i lower = _mm_sub_epi8(chars, _mm_set1_epi8('a'));
    const __m128i isLower = _mm_cmpeq_epi8(_mm_min_epu8(lower, _mm_set1_epi8(5)), lower);
    __m128i value = _mm_sub_epi8(chars, _mm_set1_epi8(55));
    value = _mm_add_epi8(value, _mm_and_si128(isDigit, _mm_set1_epi8(7)));
    return _mm_sub_epi8(value, _mm_and_si128(isLower, _mm_set1_epi8(32)));
}

// First delimiter at or after `at`; one must exist within reach (the sentinel guarantees it).
inline const char* FindDelimiter(const char* at) {
    for (;; at += 16) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const int mask = _mm_movemask_epi8(DelimiterLanes(chars));
        if (mask != 0) {
            return at + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
}

// 0xFFFF for the first eight 16-bit lanes, 0 for the next eight: a load at KEEP + 8 - n keeps
// n lanes.
alignas(16) inline constexpr uint16_t KEEP[16] = {
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0};

// The first `pairs` (0 to 7) lanes of `value`, the others zero.
inline __m128i KeepPairs(__m128i value, long pairs) {
    return _mm_and_si128(value,
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP + 8 - pairs)));
}

// The value of each pair, 16 * high + low, in its 16-bit lane (the high character is the lane's
// low byte).
inline __m128i PairLanes(__m128i chars) {
    const __m128i nibbles = NibbleLanes(chars);
    const __m128i high = _mm_and_si128(nibbles, _mm_set1_epi16(0x00FF));
    return _mm_add_epi16(_mm_slli_epi16(high, 4), _mm_srli_epi16(nibbles, 8));
}

// Low byte of the sum of the 16-bit lanes; lanes may have wrapped, only their low bytes matter.
inline uint8_t LowByteOfSum(__m128i sum) {
    sum = _mm_and_si128(sum, _mm_set1_epi16(0x00FF));
    sum = _mm_sad_epu8(sum, _mm_setzero_si128());
    return static_cast<uint8_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

// Low byte of the sum of `pairs` pairs (16 * high + low) starting at `first`.
inline uint8_t PairSumLowByte(const char* first, long pairs) {
    __m128i sum = _mm_setzero_si128();
    for (; pairs > 0; pairs -= 8, first += 16) {
        __m128i value = PairLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
        if (pairs < 8) {
            value = KeepPairs(value, pairs);
        }
        sum = _mm_add_epi16(sum, value);
    }
    return LowByteOfSum(sum);
}

// One pass over a token that claims to be a record of `length` characters (from its byte count):
// true when none of positions 1 to length - 1 is a delimiter, with the low byte of the sum of
// its pairs (positions 1 to length - 3) in `low`. Position 0 is the caller's to check.
inline bool MeasureRecord(const char* token, size_t length, uint8_t& low) {
    const long pairs = (static_cast<long>(length) - 3) / 2;
    long bytes = static_cast<long>(length) - 1; // positions 1 to length - 1
    const char* at = token + 1;
    __m128i sum = _mm_setzero_si128();
    for (long done = 0; bytes > 0; bytes -= 16, done += 8, at += 16) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        unsigned delimiters = static_cast<unsigned>(_mm_movemask_epi8(DelimiterLanes(chars)));
        if (bytes < 16) {
            delimiters &= (1u << bytes) - 1;
        }
        if (delimiters != 0) {
            return false;
        }
        __m128i value = PairLanes(chars);
        const long keep = pairs - done;
        if (keep < 8) {
            value = KeepPairs(value, keep > 0 ? keep : 0);
        }
        sum = _mm_add_epi16(sum, value);
    }
    low = LowByteOfSum(sum);
    return true;
}

// Copies a record's data characters; a short inline copy beats the string instruction that the
// compiler would otherwise pick for a run-time length.
inline void CopyChars(char* to, const char* from, size_t count) {
    if (count < 16) {
        std::memcpy(to, from, count);
        return;
    }
    for (size_t done = 0; done + 16 < count; done += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done)));
    }
    // The last sixteen, overlapping what is already copied: never a byte past `count`.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
}

#else

inline void CopyChars(char* to, const char* from, size_t count) {
    std::memcpy(to, from, count);
}

inline const char* FindDelimiter(const char* at) {
    while (hex_tables::ClassOf(*at) == hex_tables::TOKEN_CHAR) {
        ++at;
    }
    return at;
}

inline uint8_t PairSumLowByte(const char* first, long pairs) {
    unsigned sum = 0;
    for (long k = 0; k < pairs; ++k) {
        sum += hex_tables::Pair(first + 2 * k);
    }
    return static_cast<uint8_t>(sum);
}

inline bool MeasureRecord(const char* token, size_t length, uint8_t& low) {
    for (size_t i = 1; i < length; ++i) {
        if (hex_tables::ClassOf(token[i]) != hex_tables::TOKEN_CHAR) {
            return false;
        }
    }
    low = PairSumLowByte(token + 1, (static_cast<long>(length) - 3) / 2);
    return true;
}

#endif

} // namespace token_scan
