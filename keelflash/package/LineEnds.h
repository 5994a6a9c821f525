// Counts line ends sixteen characters at a time where the processor allows: the reader counts
// them as it reads, so that an error can name its line without reading the file again. A line
// ends at a line feed, at a carriage return and line feed together, and at a carriage return
// alone (as old Mac tools end lines), so every package gets the line numbers its editor shows.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace line_ends {

// True when `ch` ends a line, `before` being the character in front of it: a line feed after a
// carriage return belongs to the line end the carriage return began.
inline bool EndsLine(char before, char ch) {
    return ch == '\r' || (ch == '\n' && before != '\r');
}

// The line ends in `size` characters at `at`; `before` is the character in front of them (any
// other than a carriage return when there is none).
inline uint64_t Count(const char* at, size_t size, char before) {
    if (size == 0) {
        return 0;
    }
    uint64_t count = EndsLine(before, at[0]) ? 1 : 0;
    size_t i = 1;
#if defined(__SSE2__)
    // Each line end adds 1 to its lane (the comparison gives -1); lanes are summed before they
    // can overflow. The characters in front come from the same memory, one position back.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    while (size - i >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int round = 0; round < 255 && size - i >= 16; ++round, i += 16) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
            const __m128i befores = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i - 1));
            const __m128i ends =
                _mm_or_si128(_mm_cmpeq_epi8(chars, carriageReturn),
                             _mm_andnot_si128(_mm_cmpeq_epi8(befores, carriageReturn),
                                              _mm_cmpeq_epi8(chars, lineFeed)));
            lanes = _mm_sub_epi8(lanes, ends);
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < size; ++i) {
        count += EndsLine(at[i - 1], at[i]) ? 1 : 0;
    }
    return count;
}

} // namespace line_ends
