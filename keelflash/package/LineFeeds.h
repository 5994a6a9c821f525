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
    const __m128i lineFeed = _mm_set1_epi8('\n');
    for (; size >= 16; size -= 16, at += 16) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        count += static_cast<uint64_t>(__builtin_popcount(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, lineFeed)))));
    }
#endif
    return count + static_cast<uint64_t>(std::count(at, at + size, '\n'));
}

} // namespace line_feeds
