// Counts line feeds sixteen characters at a time where the processor allows: the reader counts
// them as it reads, so that an error can name its line without reading the file again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace line_feeds {

inline uint64_t Count(const char* at, size_t size) {
    uint64_t count = 0;
#if defined(__SSE2__)
    // Each line feed adds 1 to its lane (the comparison gives -1); lanes are summed before
    // they can overflow.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    while (size >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int round = 0; round < 255 && size >= 16; ++round, size -= 16, at += 16) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chars, lineFeed));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    return count + static_cast<uint64_t>(std::count(at, at + size, '\n'));
}

} // namespace line_feeds
