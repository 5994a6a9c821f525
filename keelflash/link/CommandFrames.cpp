#include "link/CommandFrames.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

uint8_t FrameSum(const uint8_t* bytes, uint32_t count) {
    // Only the low byte of the sum counts, so the bytes may be summed in any grouping: sixteen
    // at a time where the processor allows (a run and the frames digest sum 4 KiB per block).
    uint32_t sum = 0;
    uint32_t i = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(chunk, _mm_setzero_si128()));
    }
    sum =
        static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#endif
    for (; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<uint8_t>(sum);
}

uint32_t AppendFrameSum(uint8_t* frame, uint32_t length) {
    frame[length] = FrameSum(frame, length);
    return length + 1;
}

uint32_t BuildBlockWriteFrame(uint8_t* frame, uint32_t block, const uint8_t* data) {
    frame[0] = CMD_WRITE_BLOCK;
    frame[1] = static_cast<uint8_t>((block >> 8) & 0xFF);
    frame[2] = static_cast<uint8_t>(block & 0xFF);
    std::memcpy(frame + 3, data, FLASH_BLOCK_SIZE);
    return BLOCK_FRAME_LENGTH;
}

uint32_t BuildFinishFrame(uint8_t* frame) {
    frame[0] = CMD_FINISH;
    frame[1] = 0x00;
    return FINISH_FRAME_LENGTH;
}
