// The reader's innermost loop: a run of short data records, one after another, each judged
// whole from one window (RecordWindow.h) and copied into the image. It keeps its state in
// locals: the copies into the image go through char pointers, which may alias anything, so
// state kept in the scanner's members would be reloaded from memory after every record.
#pragma once

#include "package/FlashImage.h"
#include "package/HexTables.h"
#include "package/RecordWindow.h"
#include "package/TokenScan.h"

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace data_record_run {

struct Run {
    const char* pos;            // in: the token to start with; out: where the run ended
    const char* end;            // the end of the block (readable padding behind it)
    unsigned extendedAddress;   // the upper 16 bits of the device address (at most 0xFF)
    uint64_t records = 0;       // out: records taken
    const char* last = nullptr; // out: the last record taken
    uint64_t bytes = 0;         // out: data bytes of the records taken
    uint64_t lowest = 0;        // out: lowest and highest device address written (records > 0)
    uint64_t highest = 0;
};

// Takes records from run.pos for as long as each is a data record of 1 to 26 bytes whose
// checksum matches and which ends in white space inside the block, together with the white
// space behind it. Stops, with nothing done to it, at the first token that is anything else
// (or at the block's end); the general path judges that token from scratch.
// `Window` supplies Measure(token, length, low, head) as RecordWindow.h describes.
template <typename Window>
[[gnu::always_inline]] inline void Take(Run& run, char* image, std::bitset<4096>& written) {
    using hex_tables::ClassOf;
    using hex_tables::Nibble;
    constexpr uint64_t DEVICE_BYTES = FLASH_IMAGE_SIZE / 2;
    const char* pos = run.pos;
    const char* const end = run.end;
    const uint64_t high = 65536u * run.extendedAddress;
    uint64_t records = 0;
    const char* last = nullptr;
    uint64_t bytes = 0;
    uint64_t lowest = ~uint64_t{0};
    uint64_t highest = 0;
    uint64_t lastBlock = ~uint64_t{0}; // the block most recently marked as written
    while (pos < end && *pos == ':') {
        const size_t count = hex_tables::Pair(pos + 1); // within the padding at worst
        const size_t length = 2 * count + 11;
        if (count == 0 || length > Window::MAX_LENGTH) {
            break;
        }
        const char* const stop = pos + length;
        if (stop >= end || ClassOf(*stop) != hex_tables::WHITE_SPACE) {
            break;
        }
        uint8_t low = 0;
        record_window::RecordHead head{};
        if (!Window::Measure(pos, length, low, head) || !head.IsData() ||
            16u * Nibble(stop[-2]) + Nibble(stop[-1]) != (256u - low) % 256u) {
            break;
        }
        const uint64_t address = high + head.Address();
        if (address + count > DEVICE_BYTES) {
            break;
        }
        const uint64_t firstBlock = address / FLASH_BLOCK_SIZE;
        const uint64_t lastByteBlock = (address + count - 1) / FLASH_BLOCK_SIZE;
        if (firstBlock != lastBlock || lastByteBlock != lastBlock) {
            EraseOnFirstWrite(written, firstBlock);
            EraseOnFirstWrite(written, lastByteBlock);
            lastBlock = lastByteBlock;
        }
        token_scan::CopyChars(image + 2 * address, pos + 9, 2 * count);
        bytes += count;
        lowest = address < lowest ? address : lowest;
        highest = address + count - 1 > highest ? address + count - 1 : highest;
        ++records;
        last = pos;
        pos = stop;
        while (pos < end && ClassOf(*pos) == hex_tables::WHITE_SPACE) {
            ++pos;
        }
    }
    run.pos = pos;
    run.records = records;
    run.last = last;
    run.bytes = bytes;
    run.lowest = lowest;
    run.highest = highest;
}

} // namespace data_record_run
